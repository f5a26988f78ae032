#include "classes.h"
void connections::aktualizace() {}
void connections::cekat() {}

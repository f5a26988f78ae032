#include "classes.h"
void connections::connection() {}
void connections::spojeni() {}

#include "platform/socket.h"
// The connection is filled in with the update check.

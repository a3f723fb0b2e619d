// Defines the identifiers that include/velmiro.h declares, for this program.
#include <initguid.h>

#include "velmiro.h"

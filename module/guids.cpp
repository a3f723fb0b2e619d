// Defines the class and interface identifiers that velmiro.h declares.
#include <initguid.h>

#include "velmiro.h"

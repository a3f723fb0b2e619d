#include "capture/capture_settings.h"

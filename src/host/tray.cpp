#include "host/tray.h"

#include "ui/shell/navigation_guard.h"

#include "ui/shell/window_menus.h"

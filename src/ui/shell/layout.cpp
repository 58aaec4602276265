#include "ui/shell/layout.h"

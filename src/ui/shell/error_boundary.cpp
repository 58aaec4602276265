#include "ui/shell/error_boundary.h"

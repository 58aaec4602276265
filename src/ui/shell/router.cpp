#include "ui/shell/router.h"

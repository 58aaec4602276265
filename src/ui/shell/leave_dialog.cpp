#include "ui/shell/leave_dialog.h"

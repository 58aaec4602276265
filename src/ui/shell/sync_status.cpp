#include "ui/shell/sync_status.h"

#include "ui/shell/search_palette.h"

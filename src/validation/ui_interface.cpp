#include "validation/ui_interface.h"

CClientUIInterface uiInterface;

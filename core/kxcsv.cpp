#include "core/kxcsv.h"

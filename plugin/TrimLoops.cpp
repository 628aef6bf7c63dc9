#include "TrimLoops.h"

#include "ExecTestSupport.h"

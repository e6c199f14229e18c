#include "client/VKTClientDataSet.h"

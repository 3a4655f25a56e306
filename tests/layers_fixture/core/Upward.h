#pragma once
// A core header reaching up into the service: the layer check must refuse it.
#include "service/ServiceModule.h"

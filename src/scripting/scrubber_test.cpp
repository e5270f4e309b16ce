#include "scripting/scrubber.h"

#include <gtest/gtest.h>

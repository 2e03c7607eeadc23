#include <gtest/gtest.h>
#include "protocol/hall_records.h"
TEST(A,B){}

// main() for GUI tests: one toolkit application object for the whole binary.
#include "toolkit/ui/application.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    toolkit::ui::Application app(argc, argv);
    return RUN_ALL_TESTS();
}

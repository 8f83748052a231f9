// The GUI program's entry.
#include "qt/TAVRIN.h"

int main(int argc, char* argv[])
{
    return GuiMain(argc, argv);
}

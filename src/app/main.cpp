#include "app/application.h"

int main(int argc, char** argv)
{
    return tolvine::runApplication(argc, argv);
}

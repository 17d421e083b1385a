/*
 * Entry point: passes argc and argv to startup::run and returns its result.
 */
#include "app/startup.h"

int main(int argc, char** argv)
{
    return lumora::startup::run(argc, argv);
}

// Qt-free: kept compiling with the mingw-w64 cross compiler.
#include "core/local_socket.h"

// Windows offers no hand-over channel yet: every command captures by itself, as it did before.
namespace lumora::os {

std::string handover_socket_path()
{
    return {};
}

int listen_local(const std::string&, unsigned long long&, std::string& error)
{
    error = "nicht unter Windows";
    return -1;
}

int accept_local(int, long&)
{
    return NONE_WAITING;
}

int connect_local(const std::string&, int, std::string& error)
{
    error = "nicht unter Windows";
    return -1;
}

bool wait_readable(int, int)
{
    return false;
}

long read_some(int, char*, unsigned long, bool& again)
{
    again = false;
    return -1;
}

bool write_all(int, const std::string&, int)
{
    return false;
}

void close_socket(int) {}

void remove_local(const std::string&, unsigned long long) {}

} // namespace lumora::os

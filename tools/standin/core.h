#pragma once

// Parts of the core that only main.cpp uses.
#include "standin.h"

namespace standin {

// Adds a --fail or --slow rule ("clear" drops all of that kind); false with a problem text when malformed.
bool add_rule(const std::string& kind, const std::string& text, std::string& problem);
// Journal, failure rules, request log and the "/_standin/" control routes.
void install_core(httplib::Server& server, Context& context, bool quiet);

} // namespace standin

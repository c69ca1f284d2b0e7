#pragma once
// The broker back ends the front end can connect to (the core's connect).

#include "corvax/backends.hpp"

namespace corvax::cli {

using corvax::connect_backend;

}  // namespace corvax::cli

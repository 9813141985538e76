// The registry of built-in driver modules on a platform that has none: every library comes from
// the system's loader.
#include "module.h"

namespace plat {

const std::vector<BuiltinModule>& BuiltinModules() {
    static const std::vector<BuiltinModule> none;
    return none;
}

} // namespace plat

// The browser's side of the platform layer: the tick count from the page's clock (which also
// gives the page its turns during the core's busy waits), and no system loader: a page loads no
// libraries, so the registry's Web Serial module is the driver.
#include "../module.h"
#include "../platform.h"
#include "../platform_internal.h"
#include "webserial_d2xx.h"
#include "webserial_imports.h"

namespace plat {

std::uint32_t SystemTickCount() {
    return qxweb_tick();
}

ModulePtr LoadSystemModule(const char* /*fileName*/) {
    return nullptr;
}

const char* DriverFileName() {
    return web::kDriverName;
}

} // namespace plat

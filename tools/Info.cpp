// kvhost info: a module file's build info and its described modules.
#include <cstdio>

#include "framework/processor/Ref.h"
#include "host/Utf.h"
#include "tools/Commands.h"

namespace kvhost::cli {

int runInfo(const fs::path& kvx, const fs::path& descriptionsDir) {
    ModuleFile file(kvx);
    const BuildInfo build = file.buildInfo();
    std::printf("File: %s\nFramework version: %d\nBuild: %s\n", kvx.string().c_str(), build.sdkVersion,
                kvhost::utf16ToUtf8(build.text).c_str());
    const auto described = findDescriptions(file, descriptionsDir);
    if (!described) {
        std::printf("No module description at %s nor inside the file\n",
                    descriptionFileFor(kvx, descriptionsDir).string().c_str());
        return 0;
    }
    std::printf("Description: %s\n", described->source.c_str());
    for (const auto& module : described->modules) {
        const char* availability = "";
        if (file.factory2()) {
            mp::Ref<mp::IMpUnknown> object;
            const int32_t r = file.factory2()->createModule2(module.id.c_str(), mp::PART_PROCESSOR, object.putVoid());
            availability = r == mp::MP_OK ? "" : "  (no processor of this ID in the file)";
        }
        std::printf("\nModule \"%s\": %s [%s]%s\n", module.idUtf8.c_str(), module.name.c_str(), module.category.c_str(),
                    availability);
        for (const auto& pin : module.pins) {
            std::printf("  %3d  %-3s  %-5s  %s", pin.id, pin.direction == mp::DIRECTION_IN ? "in" : "out",
                        datatypeName(pin.datatype), pin.name.c_str());
            if (pin.repeat) std::printf(" (x%d)", *pin.repeat);
            if (pin.defaultValue) std::printf("  = %s", pin.defaultValue->c_str());
            std::printf("\n");
        }
    }
    return 0;
}

}  // namespace kvhost::cli

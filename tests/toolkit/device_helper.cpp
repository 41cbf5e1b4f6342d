// A second process for the handheld link's tests.
//   device_helper marker <program file>
//       keeps the program's running marker as a collector does; prints "ready"
//       once it stands and ends (removing it) at the end of its input.
//   device_helper copy-and-die <mount folder> <desktop file> <handheld file>
//       copies to the handheld and is killed after the first block, as a
//       desktop module killed in the middle of a copy: when the first block's
//       report reaches the GUI thread, or at the latest when the worker, which
//       does not wait for that, has written the last block and is about to
//       sync the temporary.
#include "toolkit/core/filestep.h"
#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/progress.h"
#include "toolkit/device/runningmarker.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

class DieAfterFirstBlock final : public toolkit::device::CopyProgress
{
public:
    void begin(const QString &, const QString &, std::int64_t) override { }
    void advance(std::int64_t) override { std::raise(SIGKILL); }
    void end() override { }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "marker") == 0) {
        const toolkit::device::RunningMarker marker(QString::fromLocal8Bit(argv[2]));
        std::cout << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) { }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "copy-and-die") == 0) {
        DieAfterFirstBlock die;
        toolkit::setFileStepObserver([](toolkit::FileStep step, bool, const char *) {
            if (step == toolkit::FileStep::Sync)
                std::raise(SIGKILL);
        });
        toolkit::device::MountedFolderLink link(QString::fromLocal8Bit(argv[2]), {}, &die);
        link.copyFromDesktop(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
        return 3; // not killed: the copy never reached its second block
    }
    std::fprintf(stderr, "usage: device_helper marker <file> | copy-and-die <mount> <desktop> <handheld>\n");
    return 2;
}

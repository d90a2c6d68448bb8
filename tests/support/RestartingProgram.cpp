// Stands in for the program where scripts/run.sh is tried:
//     tq_restarting_program [--restart] RECORD
// Each copy adds its process ID to the file RECORD as a line. With --restart
// it starts itself again, in a session of its own as a detached start does,
// and ends, as the program does after the Networking Wizard; the new copy, as
// a copy without it, runs until it is told to stop.
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/Signals.h"

extern char** environ;

int main(int argc, char** argv) {
    const bool restart = argc == 3 && std::string(argv[1]) == "--restart";
    if (argc != 2 && !restart) {
        std::cerr << "usage: tq_restarting_program [--restart] RECORD\n";
        return 2;
    }
    const std::string record = argv[argc - 1];
    if (!restart) {
        // Before the record says it runs, so that no signal sent then is lost.
        plat::TerminationSignals signals;
        std::ofstream(record, std::ios::app) << ::getpid() << std::endl;
        signals.Wait();
        return 0;
    }
    std::ofstream(record, std::ios::app) << ::getpid() << std::endl;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* again[] = {const_cast<char*>(self.c_str()), const_cast<char*>(record.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, self.c_str(), nullptr, &attributes, again, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::cerr << "tq_restarting_program: cannot start again\n";
        return 1;
    }
    return 0;
}

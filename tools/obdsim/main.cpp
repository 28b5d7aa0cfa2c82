// main.cpp - obdsim: a simulated ELM327 v1.5 interface chip with a car
// behind it, served on a pseudo-terminal (or a loopback TCP port) so that
// the diagnostic program, another OBD-II client or a test can open it like
// a serial port.
//
//   options.*  the command line (one table: parsing and --help)
//   wire.*     clock, signals, terminal or TCP client, pacing, transcript
//   bus.*      how each bus frames a unit's message
//   chip.*     AT commands, OBD requests, the serving loop
//   vehicle.*  the car: live values, codes, freeze frame, information
#include "chip.h"

#include <cstdio>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

int main(int argc, char **argv)
{
    Box box;
    Options options = parse_options(argc, argv);
    start_clock();
    set_up(box, options);

    install_signal_handlers();
#ifdef __linux__
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        stop_requested = 1;
#endif

    if (options.transcript && !open_transcript(options.transcript))
        return 1;
    if (options.tcp_port >= 0 ? !open_listener(box.wire, options.tcp_port) : !open_terminal(box.wire))
        return 1;
    if (options.link && !make_link(options.link, box.wire.name))
        return 1;
    printf("%s\n", box.wire.name.c_str());
    fflush(stdout);

    serve(box);

    if (options.link)
        remove_link(options.link, box.wire.name);
    close_transcript();
    close_wire(box.wire);
    return 0;
}

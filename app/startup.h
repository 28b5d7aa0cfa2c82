// Start-up and shutdown of the whole program.
#pragma once

// The start-up sequence; returns only when everything needed is ready.
void initialize_all_modules();
// The shutdown sequence.
void shutdown_all_modules();

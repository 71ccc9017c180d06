// The signals that stop the simulator: handler runs on each (it only sets a
// flag). A stdout whose reader went away is no signal to die of.
#pragma once

void CatchStopSignals(void (*handler)(int));

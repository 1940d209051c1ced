#pragma once
// For tests and benchmarks only (production code does not include this; the body is in
// engine/testing/, which programs never link).

// Puts every process-wide value of the engine back to its start-up state (the parts handed to each
// other, as a program's start leaves them) and deletes every computer, so tests can run one
// engine session after another in one process.
void ResetEngineGlobals();
// Takes back what ConnectEngineParts handed over, so a test sees a start that never made it.
void DisconnectEngineParts();

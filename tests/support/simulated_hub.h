// A simulated hub for a test: started on its own pseudo-terminal with the
// behaviour the test asks for, or a test failure that says why it could not
// start (and nullptr, which the caller asserts on before using it). Used by
// the command-line, fault and simulator tests.
#pragma once

#include <memory>

#include "hubsim/hub_simulator.h"

namespace marovel::test {

std::unique_ptr<hubsim::HubSimulator> StartHub(const hubsim::Behaviour& behaviour = {});

}  // namespace marovel::test

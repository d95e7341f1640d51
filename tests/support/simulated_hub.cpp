/*
 * Starts a hub simulator and turns a null result into a test failure carrying the simulator's
 * error text.
 */
#include "support/simulated_hub.h"

#include <gtest/gtest.h>

#include <string>

namespace marovel::test {

std::unique_ptr<hubsim::HubSimulator> StartHub(const hubsim::Behaviour& behaviour) {
    std::string error;
    auto hub = hubsim::HubSimulator::Start(behaviour, &error);
    EXPECT_NE(hub, nullptr) << error;
    return hub;
}

}  // namespace marovel::test

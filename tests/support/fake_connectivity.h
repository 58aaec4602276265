#pragma once

#include "backend/connectivity.h"

namespace menvo::test {

// A connection that is there until the test says otherwise.
class FakeConnectivity final : public backend::Connectivity
{
public:
    bool online = true;
    bool isOnline() const override { return online; }
};

} // namespace menvo::test

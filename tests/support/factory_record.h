// The factory record: the form's factory values, encoded as the window
// encodes them, for tests that need a whole valid record to start from or to
// compare with. Header only, so that every test program takes it without a
// library, the Windows ones too. (The simulated hub keeps its own as the
// record it holds from the factory.)
#pragma once

#include "config/form_values.h"
#include "config/hub_config_record.h"
#include "config/record_codec.h"

namespace marovel::test {

inline HubConfigRecord FactoryRecord() {
    return EncodeRecord(FactoryFormValues());
}

}  // namespace marovel::test

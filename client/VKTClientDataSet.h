// The system's client data set class: a client data set that adds nothing.
#pragma once

#include "platform/db/DBClient.h"

class TVKTClientDataSet : public TClientDataSet {
 public:
  using TClientDataSet::TClientDataSet;
};

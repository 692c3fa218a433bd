#pragma once

#include <stdexcept>

#include "layouts/train.hpp"

// TRAIN.DAT cannot be read, or cannot be made: the counter cannot start.
struct CatalogueUnusable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

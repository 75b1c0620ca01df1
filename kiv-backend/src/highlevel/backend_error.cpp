/*
 * Renders a failed bind as a fixed prefix plus the system's error text.
 */
#include "kiv_backend/app.hpp"

namespace kiv_backend {

std::string BackendError::display() const {
  return "error creating server listener: " + os_.display();
}

}  // namespace kiv_backend

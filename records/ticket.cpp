/*
 * Defines the single ticket buffer shared program-wide, zeroed at startup.
 */
#include "records/ticket.hpp"

TICKET t{};

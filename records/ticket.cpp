#include "records/ticket.hpp"

// Rewriting of the resource declaration file from the chain.
#ifndef VATIX_RESOURCES_REWRITE_H
#define VATIX_RESOURCES_REWRITE_H

#include "resources/records.h"

int update_autoresource_file(Clasp* clasp);

#endif

#pragma once

#include "inistore.h"

#include <QByteArray>

#include <cstdint>

// A catalogue of the given number of items as the manager writes it, each item with two of a
// few tags.
QByteArray CatalogueText(int items);

// Edit number step of the sequence that seed names: even steps add an item, odd steps delete
// one, so the catalogue keeps its size. The same seed and step make the same edit on the same
// file, so a test can repeat on a copy what another process did.
void MakeEdit(IniStore& store, std::uint32_t seed, int step);

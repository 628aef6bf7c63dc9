#include "Animation.h"

void CreoPlugin::read_fra_file(FILE*) {}

void CreoPlugin::write_animation(const ProAsmcomppath&, const ProAsmcomppath&, const std::string&) {
}

#pragma once

#include <QString>

// The real local model server's assets, none of them kept in the repository:
// - llama-server, built by scripts/setup and copied by the build into
//   Helpers/llama beside the program;
// - the tiny model written by make-tiny-gguf.py into
//   <build>/llama-models/tiny.gguf (by the ctest fixture LlamaModel, or on
//   first use), with the one answer it gives to anything beside it.
namespace pemzo::test::LlamaAssets {

// Where the build puts the server beside the program.
QString server();
QString model();
// The answer the tiny model gives, whatever it is asked.
QString answer();
// Writes the model unless it is already there; the reason when it can't.
QString ensureModel();
// Why the server and the model can't be had, for a skip; empty when both are there.
QString missing();

} // namespace pemzo::test::LlamaAssets

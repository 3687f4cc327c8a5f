#!/usr/bin/env python3
"""Writes a tiny language model in GGUF for the local model server: the llama
architecture, 2 layers of width 64, random weights from a fixed seed, so every
run writes the same file. Tests and benchmarks use it in place of a real model,
which is never downloaded.

The tokenizer is the SentencePiece vocabulary of llama.cpp's
models/ggml-vocab-llama-spm.gguf cut to its first 2000 pieces (the byte pieces
among them, so any text tokenizes), and one control piece, "<|answer|>", that
the chat template ends the prompt with.

One answer is planted in the random weights: the blocks' outputs are kept small,
so each next token depends on the current one alone, and the output matrix maps
"<|answer|>" to the first of 200 distinct words, each word to the next and the
last to the end of text. Whatever is asked, the model answers those 200 words
and stops, at any temperature. The answer's text is written beside the model
("<name>.answer"), so a test knows it in advance.

    make-tiny-gguf.py --out FILE [--seed N]

The bundle's gguf-py is found in LLAMA_CPP_DIR/gguf-py (by default the
source tree's third_party/llama.cpp). Without it the script writes nothing
and exits with status 77, which ctest counts as skipped.
"""

import argparse
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
LLAMA_CPP = os.environ.get("LLAMA_CPP_DIR", os.path.join(HERE, "..", "..", "third_party", "llama.cpp"))
NO_GGUF_PY = 77
sys.path.insert(0, os.path.join(LLAMA_CPP, "gguf-py"))

try:
    import gguf
except ImportError as error:
    print("no gguf-py in %s (scripts/setup fetches it): %s" % (LLAMA_CPP, error), file=sys.stderr)
    sys.exit(NO_GGUF_PY)

WIDTH = 64
LAYERS = 2
HEADS = 4
FEED_FORWARD = 128
CONTEXT = 4096
KEPT_PIECES = 2000
ANSWER_WORDS = 200
ANSWER_PIECE = "<|answer|>"
# How far the planted next token's score stands above the rest.
PLANTED_SCORE = 40.0
# The blocks' random weights: small enough that they never move the pick.
BLOCK_SCALE = 0.02

TEMPLATE = (
    "{{ bos_token }}"
    "{% for message in messages %}"
    "{{ message['role'] }}: {{ message['content'] }}\n"
    "{% endfor %}"
    "{% if add_generation_prompt %}" + ANSWER_PIECE + "{% endif %}"
)


def field_strings(reader, key):
    field = reader.fields[key]
    return [bytes(field.parts[i]).decode("utf-8") for i in field.data]


def field_values(reader, key):
    field = reader.fields[key]
    return [field.parts[i].tolist()[0] for i in field.data]


def field_value(reader, key):
    field = reader.fields[key]
    return field.parts[field.data[0]].tolist()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=68)
    args = parser.parse_args()

    vocab_path = os.path.join(LLAMA_CPP, "models", "ggml-vocab-llama-spm.gguf")
    reader = gguf.GGUFReader(vocab_path)
    pieces = field_strings(reader, "tokenizer.ggml.tokens")[:KEPT_PIECES]
    scores = field_values(reader, "tokenizer.ggml.scores")[:KEPT_PIECES]
    types = field_values(reader, "tokenizer.ggml.token_type")[:KEPT_PIECES]
    bos = field_value(reader, "tokenizer.ggml.bos_token_id")
    eos = field_value(reader, "tokenizer.ggml.eos_token_id")
    unk = field_value(reader, "tokenizer.ggml.unknown_token_id")
    answer_id = len(pieces)
    pieces.append(ANSWER_PIECE)
    scores.append(0.0)
    types.append(int(gguf.TokenType.CONTROL))
    vocab = len(pieces)

    random = np.random.default_rng(args.seed)
    # Whole lower-case words, in an order of the seed's; the answer opens with "the".
    words = [i for i, piece in enumerate(pieces) if re.fullmatch("\u2581[a-z]{3,}", piece)]
    first = pieces.index("\u2581the")
    words.remove(first)
    chosen = [first] + [int(i) for i in random.permutation(words)[: ANSWER_WORDS - 1]]
    answer = "".join(pieces[i] for i in chosen).replace("\u2581", " ").strip()

    def block(*shape):
        return (random.standard_normal(shape) * BLOCK_SCALE).astype(np.float32)

    embedding = random.standard_normal((vocab, WIDTH)).astype(np.float32)
    output = block(vocab, WIDTH)
    chain = [answer_id] + chosen + [eos]
    for current, following in zip(chain, chain[1:]):
        output[following] = embedding[current] * (PLANTED_SCORE / WIDTH)

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    # Beside the target under a name of this run's own, so that runs at once don't mix.
    writing = "%s.%d" % (args.out, os.getpid())
    writer = gguf.GGUFWriter(writing, "llama")
    writer.add_name("pemzo-tiny")
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(WIDTH)
    writer.add_block_count(LAYERS)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_rope_dimension_count(WIDTH // HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_vocab_size(vocab)
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)
    writer.add_tokenizer_model("llama")
    writer.add_tokenizer_pre("default")
    writer.add_token_list(pieces)
    writer.add_token_scores(scores)
    writer.add_token_types(types)
    writer.add_bos_token_id(bos)
    writer.add_eos_token_id(eos)
    writer.add_unk_token_id(unk)
    writer.add_add_bos_token(False)
    writer.add_chat_template(TEMPLATE)

    writer.add_tensor("token_embd.weight", embedding)
    for layer in range(LAYERS):
        name = "blk.%d." % layer
        writer.add_tensor(name + "attn_norm.weight", np.ones(WIDTH, dtype=np.float32))
        for part in ("attn_q", "attn_k", "attn_v", "attn_output"):
            writer.add_tensor(name + part + ".weight", block(WIDTH, WIDTH))
        writer.add_tensor(name + "ffn_norm.weight", np.ones(WIDTH, dtype=np.float32))
        writer.add_tensor(name + "ffn_gate.weight", block(FEED_FORWARD, WIDTH))
        writer.add_tensor(name + "ffn_up.weight", block(FEED_FORWARD, WIDTH))
        writer.add_tensor(name + "ffn_down.weight", block(WIDTH, FEED_FORWARD))
    writer.add_tensor("output_norm.weight", np.ones(WIDTH, dtype=np.float32))
    writer.add_tensor("output.weight", output)

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    with open(writing + ".answer", "w", encoding="utf-8") as file:
        file.write(answer)
    os.replace(writing + ".answer", args.out + ".answer")
    os.replace(writing, args.out)


if __name__ == "__main__":
    main()

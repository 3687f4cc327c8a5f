#!/usr/bin/env python3
"""Writes a small random-weight speech model in the NeMo transducer layout that
the speech library loads: encoder.int8.onnx, decoder.int8.onnx,
joiner.int8.onnx and tokens.txt, from a fixed seed, so every run writes the
same files. Tests and benchmarks use it in place of a real model, which is
never downloaded.

The weights are random, but the graph is built so that decoding behaves like
a model's: frames whose log-mel energy is low score the blank token highest,
so silence decodes to nothing; on loud frames the encoder's projection picks
a token, and once that token has been emitted the blank wins again until the
pick changes. Token timestamps therefore fall inside the speech.

The "hello" variant ignores what is said: once the audio has been loud for
a while (about 0.4 s, so past the start the voice-activity detector gives
the speech) its joiner spells "hello", then "world", then the blank; after
as long a quiet it emits the bare word boundary, which types nothing and
starts the spelling over. So every stretch of speech, and so every piece,
decodes to "hello world", also after the context a piece is decoded with,
and a test knows the text in advance.

The "bulky" variant is "tiny" whose decoder looks its tokens up in an
embedding table of about 400 MiB: the rows past the vocabulary are filler
that nothing reads, so it decodes as "tiny" does, but a load holds that
much memory. ("heavy" costs work per frame, not memory.)

    make-tiny-transducer.py --out DIR [--variant tiny|heavy|retrained|hello|bulky] [--seed N]
"""

import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
FEATURES = 80
SUBSAMPLING = 8

# Variants: encoder width and the number of extra encoder layers. "heavy" is
# for benchmarks and memory checks: bigger files and more work per frame.
# "retrained" is "tiny" with another joiner of the same size, as a trained
# version of it would have: its word scores are shifted by a few tokens, so
# the same speech decodes to other tokens. Its other three files are tiny's.
VARIANTS = {
    "tiny": {"width": 32, "layers": 0},
    "heavy": {"width": 512, "layers": 8},
    "retrained": {"width": 32, "layers": 0, "shift": 7},
    "hello": {"width": 32, "layers": 0, "spell": ["\u2581hello", "\u2581world"]},
    "bulky": {"width": 32, "layers": 0, "table_bytes": 400 * 2**20},
}

# Mean log-mel energy above which a frame counts as loud. Digital silence
# sits near -15; speech at ordinary levels well above -6.
LOUD_THRESHOLD = -12.0


def token_list(extra=()):
    pieces = ["<unk>", "\u2581"]
    letters = [chr(c) for c in range(ord("a"), ord("z") + 1)]
    capitals = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    pieces += ["\u2581" + c for c in letters + capitals]
    pieces += letters + capitals + ["'"]
    pieces += ["\u2581the", "\u2581we", "\u2581go", "\u2581home", "\u2581and", "\u2581to",
               "ing", "ed", "er", "es", "ly", "tion", "s"]
    pieces += list(extra)
    pieces.append("<blk>")  # the blank is the last token of a NeMo model
    return pieces


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def model(graph, metadata=None):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          producer_name="pemzo-tests")
    m.ir_version = 7
    for key, value in (metadata or {}).items():
        entry = m.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(m)
    return m


def encoder(rng, width, layers, settle=False):
    w = rng.standard_normal((width, FEATURES, SUBSAMPLING)).astype(np.float32)
    w *= 1.0 / np.sqrt(FEATURES * SUBSAMPLING)
    inits = [
        const("w_in", w),
        const("b_in", np.zeros(width, np.float32)),
        const("sub", np.array([SUBSAMPLING], np.int64)),
        const("threshold", np.array(LOUD_THRESHOLD, np.float32)),
        const("sharpness", np.array(2.0, np.float32)),
    ]
    nodes = [
        # Each frame's spectral shape, without its overall level, drives the pick.
        helper.make_node("ReduceMean", ["audio_signal"], ["energy"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["audio_signal", "energy"], ["shape"]),
        helper.make_node("Conv", ["shape", "w_in", "b_in"], ["h0_raw"],
                         kernel_shape=[SUBSAMPLING], strides=[SUBSAMPLING]),
        helper.make_node("Tanh", ["h0_raw"], ["h0"]),
    ]
    last = "h0"
    for i in range(layers):
        wl = rng.standard_normal((width, width, 1)).astype(np.float32) / np.sqrt(width)
        inits.append(const(f"w{i}", wl))
        nodes.append(helper.make_node("Conv", [last, f"w{i}"], [f"h{i + 1}_raw"], kernel_shape=[1]))
        nodes.append(helper.make_node("Tanh", [f"h{i + 1}_raw"], [f"h{i + 1}"]))
        last = f"h{i + 1}"
    nodes += [
        # Loudness: the mean log-mel energy over the same frames, squashed to 0..1.
        helper.make_node("AveragePool", ["energy"], ["energy_pooled"],
                         kernel_shape=[SUBSAMPLING], strides=[SUBSAMPLING]),
        helper.make_node("Sub", ["energy_pooled", "threshold"], ["above"]),
        helper.make_node("Mul", ["above", "sharpness"], ["above_scaled"]),
        helper.make_node("Sigmoid", ["above_scaled"], ["loudness_now" if settle else "loudness"]),
    ]
    if settle:
        # Over the last five frames (quiet before the start): loud once all
        # of them were, calm once none was. Calm takes the place of the last
        # hidden channel, so the output keeps its width.
        inits += [const("settled_at", np.array(0.9, np.float32)),
                  const("calm_below", np.array(0.1, np.float32)),
                  const("settle_sharpness", np.array(40.0, np.float32)),
                  const("h_start", np.array([0], np.int64)),
                  const("h_keep", np.array([width - 1], np.int64)),
                  const("channel_axis", np.array([1], np.int64))]
        nodes += [
            helper.make_node("AveragePool", ["loudness_now"], ["loudness_mean"], kernel_shape=[5],
                             strides=[1], pads=[4, 0], count_include_pad=1),
            helper.make_node("Sub", ["loudness_mean", "settled_at"], ["settled_above"]),
            helper.make_node("Mul", ["settled_above", "settle_sharpness"], ["settled_scaled"]),
            helper.make_node("Sigmoid", ["settled_scaled"], ["loudness"]),
            helper.make_node("Sub", ["calm_below", "loudness_mean"], ["calm_below_by"]),
            helper.make_node("Mul", ["calm_below_by", "settle_sharpness"], ["calm_scaled"]),
            helper.make_node("Sigmoid", ["calm_scaled"], ["calm"]),
            helper.make_node("Slice", [last, "h_start", "h_keep", "channel_axis"], ["hidden_kept"]),
            helper.make_node("Concat", ["hidden_kept", "calm"], ["hidden_calm"], axis=1),
        ]
        last = "hidden_calm"
    nodes += [
        helper.make_node("Concat", [last, "loudness"], ["outputs"], axis=1),
        helper.make_node("Div", ["length", "sub"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", FEATURES, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", width + 1, "S"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])],
        inits)
    return graph


def decoder(vocab, table_bytes=0):
    # The prediction network remembers only the last token, as a one-hot
    # vector: the table's first rows. Rows past them pad the table out to
    # table_bytes with a constant that is never looked up.
    rows = max(vocab, table_bytes // (vocab * 4))
    table = np.full((rows, vocab), 1e-3, dtype=np.float32)
    table[:vocab] = np.eye(vocab, dtype=np.float32)
    inits = [const("embedding", table)]
    nodes = [
        helper.make_node("Gather", ["embedding", "targets"], ["embedded"], axis=0),
        helper.make_node("Transpose", ["embedded"], ["decoder_output"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["target_length"], ["decoder_output_length"]),
        helper.make_node("Identity", ["states.1"], ["states_next.1"]),
        helper.make_node("Identity", ["states.2"], ["states_next.2"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", "U"]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [1, "N", vocab]),
         helper.make_tensor_value_info("states.2", TensorProto.FLOAT, [1, "N", vocab])],
        [helper.make_tensor_value_info("decoder_output", TensorProto.FLOAT, ["N", vocab, "U"]),
         helper.make_tensor_value_info("decoder_output_length", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("states_next.1", TensorProto.FLOAT, [1, "N", vocab]),
         helper.make_tensor_value_info("states_next.2", TensorProto.FLOAT, [1, "N", vocab])],
        inits)
    return graph


def joiner(rng, width, vocab, shift=0):
    words = vocab - 1
    projection = rng.standard_normal((width, words)).astype(np.float32) * (4.0 / np.sqrt(width))
    projection = np.roll(projection, shift, axis=1)
    inits = [
        const("projection", projection),
        const("zero", np.array(0.0, np.float32)),
        const("blank_bias", np.array(20.0, np.float32)),
        const("loud_weight", np.array(30.0, np.float32)),
        const("repeat_weight", np.array(40.0, np.float32)),
        const("pick_sharpness", np.array(50.0, np.float32)),
        const("h_starts", np.array([0], np.int64)),
        const("h_ends", np.array([width], np.int64)),
        const("l_ends", np.array([width + 1], np.int64)),
        const("d_ends", np.array([words], np.int64)),
        const("axis2", np.array([2], np.int64)),
    ]
    nodes = [
        helper.make_node("Transpose", ["encoder_outputs"], ["enc"], perm=[0, 2, 1]),       # N,T,W+1
        helper.make_node("Transpose", ["decoder_outputs"], ["dec"], perm=[0, 2, 1]),       # N,U,V
        helper.make_node("Slice", ["enc", "h_starts", "h_ends", "axis2"], ["hidden"]),     # N,T,W
        helper.make_node("Slice", ["enc", "h_ends", "l_ends", "axis2"], ["loudness"]),     # N,T,1
        helper.make_node("Slice", ["dec", "h_starts", "d_ends", "axis2"], ["last_word"]),  # N,U,V-1
        helper.make_node("MatMul", ["hidden", "projection"], ["scores"]),                  # N,T,V-1
        # How much the last emitted token is the one this frame picks.
        helper.make_node("Mul", ["scores", "pick_sharpness"], ["sharp"]),
        helper.make_node("Softmax", ["sharp"], ["pick"], axis=-1),
        helper.make_node("Unsqueeze", ["pick", "axis2"], ["pick4"]),                       # N,T,1,V-1
        helper.make_node("Unsqueeze", ["last_word", "one"], ["last4"]),                    # N,1,U,V-1
        helper.make_node("Mul", ["pick4", "last4"], ["agreement"]),
        helper.make_node("ReduceSum", ["agreement", "minus_one"], ["repeat"], keepdims=1),  # N,T,U,1
        helper.make_node("Unsqueeze", ["loudness", "axis2"], ["loud4"]),                   # N,T,1,1
        helper.make_node("Mul", ["loud4", "loud_weight"], ["loud_term"]),
        helper.make_node("Mul", ["repeat", "repeat_weight"], ["repeat_term"]),
        helper.make_node("Sub", ["blank_bias", "loud_term"], ["blank_a"]),
        helper.make_node("Add", ["blank_a", "repeat_term"], ["blank"]),                    # N,T,U,1
        helper.make_node("Mul", ["repeat", "zero"], ["zeros"]),
        helper.make_node("Unsqueeze", ["scores", "axis2"], ["scores4"]),                   # N,T,1,V-1
        helper.make_node("Add", ["scores4", "zeros"], ["words"]),                          # N,T,U,V-1
        helper.make_node("Concat", ["words", "blank"], ["outputs"], axis=-1),              # N,T,U,V
    ]
    inits += [const("one", np.array([1], np.int64)), const("minus_one", np.array([-1], np.int64))]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", width + 1, "T"]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", vocab, "U"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", "T", "U", vocab])],
        inits)
    return graph


def spelling_joiner(width, vocab, spelled, boundary):
    # Two transition tables over the last emitted token. On loud frames: the
    # blank (the start) and the boundary lead to the first spelled token,
    # each to the next, the last to the blank. On calm frames the last
    # spelled token leads to the boundary. Everything else, and every frame
    # neither loud nor calm, gives the blank.
    blank = vocab - 1
    loud = np.zeros((vocab, vocab), np.float32)
    loud[:, blank] = 1.0
    for here, after in zip([blank] + list(spelled), list(spelled)):
        loud[here, :] = 0.0
        loud[here, after] = 1.0
    loud[boundary, :] = 0.0
    loud[boundary, spelled[0]] = 1.0
    calm = np.zeros((vocab, vocab), np.float32)
    calm[:, blank] = 1.0
    calm[spelled[-1], :] = 0.0
    calm[spelled[-1], boundary] = 1.0
    quiet = np.zeros(vocab, np.float32)
    quiet[blank] = 30.0
    inits = [
        const("loud_table", loud * 30.0),
        const("calm_table", calm * 30.0),
        const("quiet", quiet),
        const("one_f", np.array(1.0, np.float32)),
        const("axis1", np.array([1], np.int64)),
        const("axis2", np.array([2], np.int64)),
        const("c_starts", np.array([width - 1], np.int64)),
        const("l_starts", np.array([width], np.int64)),
        const("l_ends", np.array([width + 1], np.int64)),
    ]
    nodes = [
        helper.make_node("Transpose", ["decoder_outputs"], ["dec"], perm=[0, 2, 1]),       # N,U,V
        helper.make_node("MatMul", ["dec", "loud_table"], ["loud_scores"]),                # N,U,V
        helper.make_node("Unsqueeze", ["loud_scores", "axis1"], ["loud_scores4"]),         # N,1,U,V
        helper.make_node("MatMul", ["dec", "calm_table"], ["calm_scores"]),
        helper.make_node("Unsqueeze", ["calm_scores", "axis1"], ["calm_scores4"]),
        helper.make_node("Transpose", ["encoder_outputs"], ["enc"], perm=[0, 2, 1]),       # N,T,W+1
        helper.make_node("Slice", ["enc", "l_starts", "l_ends", "axis2"], ["loudness"]),   # N,T,1
        helper.make_node("Slice", ["enc", "c_starts", "l_starts", "axis2"], ["calmness"]),
        helper.make_node("Unsqueeze", ["loudness", "axis2"], ["loud4"]),                   # N,T,1,1
        helper.make_node("Unsqueeze", ["calmness", "axis2"], ["calm4"]),
        helper.make_node("Sub", ["one_f", "loud4"], ["not_loud4"]),
        helper.make_node("Sub", ["not_loud4", "calm4"], ["between4"]),
        helper.make_node("Mul", ["loud_scores4", "loud4"], ["spelled"]),                   # N,T,U,V
        helper.make_node("Mul", ["calm_scores4", "calm4"], ["calmed"]),
        helper.make_node("Mul", ["between4", "quiet"], ["blanks"]),                        # N,T,1,V
        helper.make_node("Add", ["spelled", "calmed"], ["either"]),
        helper.make_node("Add", ["either", "blanks"], ["outputs"]),                        # N,T,U,V
    ]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", width + 1, "T"]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", vocab, "U"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", "T", "U", vocab])],
        inits)
    return graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the model into")
    parser.add_argument("--variant", choices=sorted(VARIANTS), default="tiny")
    parser.add_argument("--seed", type=int, default=27)
    args = parser.parse_args()

    shape = VARIANTS[args.variant]
    rng = np.random.default_rng(args.seed)
    spell = shape.get("spell", [])
    tokens = token_list(spell)
    vocab = len(tokens)
    width = shape["width"]

    os.makedirs(args.out, exist_ok=True)
    metadata = {
        "vocab_size": vocab - 1,  # NeMo counts without the blank
        "subsampling_factor": SUBSAMPLING,
        "normalize_type": "NA",
        "pred_rnn_layers": 1,
        "pred_hidden": vocab,
        "feat_dim": FEATURES,
    }
    files = {
        "encoder.int8.onnx": model(encoder(rng, width, shape["layers"], bool(spell)), metadata),
        "decoder.int8.onnx": model(decoder(vocab, shape.get("table_bytes", 0))),
        "joiner.int8.onnx": model(
            spelling_joiner(width, vocab, [tokens.index(t) for t in spell], tokens.index("\u2581")) if spell
            else joiner(rng, width, vocab, shape.get("shift", 0))),
    }
    for name, proto in files.items():
        onnx.save(proto, os.path.join(args.out, name))
    with open(os.path.join(args.out, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, token in enumerate(tokens):
            f.write(f"{token} {i}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

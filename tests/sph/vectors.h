#pragma once
// The known-answer file of the quark chain and its six functions
// (tests/data/quark.json), read into plain records.

#include <stdio.h>

#include <string>
#include <vector>

#include <jansson.h>

struct hash_vector {
    std::string label;  // label or source
    std::vector<unsigned char> msg;
    std::vector<unsigned char> digest;
};

struct chain_step {
    int step;
    std::string fn;
    std::vector<unsigned char> digest;
};

struct chain_vector {
    std::string label;
    std::vector<unsigned char> header;  // 80 bytes
    std::vector<unsigned char> hash;    // 32 bytes, memory order
    std::string branch_code;
    std::vector<chain_step> steps;
};

inline std::vector<unsigned char> vector_bytes(const char *hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned v = 0;
        sscanf(hex + i, "%2x", &v);
        out.push_back((unsigned char)v);
    }
    return out;
}

inline json_t *load_vector_file()
{
    json_error_t err;
    json_t *root = json_load_file(KORVALD_VECTORS, 0, &err);
    if (!root)
        fprintf(stderr, "%s: %s\n", KORVALD_VECTORS, err.text);
    return root;
}

inline const char *vector_text(const json_t *obj, const char *key)
{
    const char *s = json_string_value(json_object_get(obj, key));
    return s ? s : "";
}

inline std::vector<hash_vector> read_hash_vectors(const json_t *list, const char *label_key)
{
    std::vector<hash_vector> out;
    size_t i;
    json_t *v;
    json_array_foreach(list, i, v)
    {
        out.push_back({vector_text(v, label_key), vector_bytes(vector_text(v, "msg_hex")),
                       vector_bytes(vector_text(v, "digest_hex"))});
        if (out.back().label.empty())
            out.back().label = std::to_string(json_integer_value(json_object_get(v, "msg_len"))) +
                               " bytes";
    }
    return out;
}

// Every vector, boundary vector and published check of one function
// ("blake512", "bmw512", "groestl512", "jh512", "keccak512", "skein512").
inline std::vector<hash_vector> function_vectors(const char *name)
{
    std::vector<hash_vector> out;
    json_t *root = load_vector_file();
    const json_t *fn = json_object_get(json_object_get(root, "functions"), name);
    for (const char *group : {"vectors", "boundary_vectors"}) {
        auto part = read_hash_vectors(json_object_get(fn, group), "label");
        out.insert(out.end(), part.begin(), part.end());
    }
    auto checks = read_hash_vectors(json_object_get(fn, "published_checks"), "source");
    out.insert(out.end(), checks.begin(), checks.end());
    json_decref(root);
    return out;
}

// Digests of close but wrong variants, of every function.
inline std::vector<hash_vector> wrong_version_digests()
{
    json_t *root = load_vector_file();
    auto out = read_hash_vectors(json_object_get(json_object_get(root, "wrong_version_digests"), "vectors"),
                                 "variant");
    json_decref(root);
    return out;
}

inline std::vector<chain_vector> chain_vectors()
{
    std::vector<chain_vector> out;
    json_t *root = load_vector_file();
    const json_t *list = json_object_get(json_object_get(root, "hash9"), "vectors");
    size_t i;
    json_t *v;
    json_array_foreach(list, i, v)
    {
        chain_vector c{vector_text(v, "label"), vector_bytes(vector_text(v, "header_hex")),
                       vector_bytes(vector_text(v, "hash_hex")), vector_text(v, "branch_code"), {}};
        size_t j;
        json_t *s;
        json_array_foreach(json_object_get(v, "steps"), j, s)
        {
            c.steps.push_back({(int)json_integer_value(json_object_get(s, "step")), vector_text(s, "fn"),
                               vector_bytes(vector_text(s, "digest_hex"))});
        }
        out.push_back(c);
    }
    json_decref(root);
    return out;
}

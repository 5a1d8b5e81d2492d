// The integrity check's reading of the events: where each value of interest
// stands, which subtrees are canonicalised and where their bytes go.
#include <cstring>
#include <string_view>

#include "audit/integrity_state.hpp"

namespace conferexml::integrity_detail {
namespace {

// The name is `literal`, its length already known to be the literal's: a
// comparison of constant length, done inline.
template <std::size_t N>
bool is(std::string_view s, const char (&literal)[N]) {
    // Reads N - 1 bytes, the literal without its closing zero, and does not look at the size of s:
    // a caller that has not matched the length first could read past the name.
    return std::memcmp(s.data(), literal, N - 1) == 0;
}

// Finds an attribute written without a prefix. Each takes five pointers, so the third (i = 2)
// starts at attributes[10]. The value runs from a[3] to a[4] and is not zero-terminated, hence the
// explicit length. An empty value gives an empty string, which differs from the nullopt of an
// absent attribute.
std::optional<std::string> attribute(int count, const xmlChar** attributes, const char* name) {
    for (int i = 0; i < count; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (a[1] == nullptr && std::strcmp(reinterpret_cast<const char*>(a[0]), name) == 0) {
            return std::string(reinterpret_cast<const char*>(a[3]),
                               static_cast<std::size_t>(a[4] - a[3]));
        }
    }
    return std::nullopt;
}

// An element that lacks the attribute leaves the slot empty, so a later one of the same name can
// still fill it.
void keep_first(std::optional<std::string>& slot, std::optional<std::string> value) {
    if (!slot) {
        slot = std::move(value);
    }
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The sink for the signed element: user must be the DigestPair that was passed to begin().
void to_digests(void* user, const char* data, std::size_t size) {
    static_cast<DigestPair*>(user)->update(data, size);
}

void to_signed_info(void* user, const char* data, std::size_t size) {
    auto* state = static_cast<IntegrityState*>(user);
    // A piece that does not fit is dropped whole, yet a smaller one after it may still be added.
    // The text can therefore have a gap once the flag is set, and must not be used then.
    if (state->signed_info.size() + size > kSignedInfoLimit) {
        state->signed_info_overflow = true;
        return;
    }
    state->signed_info.append(data, size);
}

}  // namespace

// Called for every element: the length rules most names out at once.
Name lookup(const xmlChar* localname) {
    const std::string_view s(reinterpret_cast<const char*>(localname));
    // A new name has to go under the case of its exact length, since is() compares without
    // checking it.
    switch (s.size()) {
        case 3:
            return is(s, "NFe")   ? NFe
                   : is(s, "ide") ? ide
                   : is(s, "cUF") ? cUF
                   : is(s, "mod") ? mod
                   : is(s, "nNF") ? nNF
                   : is(s, "cNF") ? cNF
                   : is(s, "cDV") ? cDV
                   : is(s, "CPF") ? CPF
                                  : other;
        case 4:
            return is(s, "emit") ? emit : is(s, "CNPJ") ? CNPJ : is(s, "dEmi") ? dEmi : other;
        case 5:
            return is(s, "serie") ? serie : is(s, "dhEmi") ? dhEmi : is(s, "chNFe") ? chNFe : other;
        case 6:
            return is(s, "infNFe")   ? infNFe
                   : is(s, "tpEmis") ? tpEmis
                   : is(s, "digVal") ? digVal
                   : is(s, "evento") ? evento
                                     : other;
        case 7:
            return is(s, "nfeProc")   ? nfeProc
                   : is(s, "protNFe") ? protNFe
                   : is(s, "infProt") ? infProt
                   : is(s, "inutNFe") ? inutNFe
                   : is(s, "infInut") ? infInut
                   : is(s, "KeyInfo") ? KeyInfo
                                      : other;
        case 8:
            return is(s, "X509Data") ? X509Data : other;
        case 9:
            return is(s, "infEvento")   ? infEvento
                   : is(s, "Signature") ? Signature
                   : is(s, "Reference") ? Reference
                   : is(s, "Transform") ? Transform
                                        : other;
        case 10:
            return is(s, "SignedInfo") ? SignedInfo : is(s, "Transforms") ? Transforms : other;
        case 11:
            return is(s, "procInutNFe") ? procInutNFe : is(s, "DigestValue") ? DigestValue : other;
        case 12:
            return is(s, "DigestMethod") ? DigestMethod : other;
        case 13:
            return is(s, "procEventoNFe") ? procEventoNFe : other;
        case 14:
            return is(s, "SignatureValue") ? SignatureValue : other;
        case 15:
            return is(s, "SignatureMethod")   ? SignatureMethod
                   : is(s, "X509Certificate") ? X509Certificate
                                              : other;
        case 22:
            return is(s, "CanonicalizationMethod") ? CanonicalizationMethod : other;
        default:
            return other;
    }
}

// Clears what one document leaves behind. The digests and the certificate are not touched: the
// digests are started anew when a signed element opens, and the certificate counts only after the
// verdict has loaded it. capture_limit and capture_base64 have no meaning while capture is null,
// and read_value() sets them together with it.
void IntegrityState::reset() {
    canonical.reset();
    names.clear();
    document = SignedDocument::none;
    holder_seen = false;
    holder_depth = 0;
    signed_seen = false;
    signed_done = false;
    signed_depth = 0;
    id.reset();
    signature_seen = false;
    signature_depth = 0;
    signed_info_seen = false;
    signed_info_done = false;
    signed_info_overflow = false;
    signed_info_depth = 0;
    signed_info.clear();
    c14n_method.reset();
    signature_method.reset();
    digest_method.reset();
    reference_uri.reset();
    references = 0;
    reference_depth = 0;
    transforms_known = true;
    digest_value = {};
    signature_value = {};
    certificate_text = {};
    note = {};
    protocol_seen = false;
    protocol_digest = {};
    protocol_key = {};
    capture = nullptr;
    capture_depth = 0;
}

void IntegrityState::read_value(Value& value, std::size_t d, std::size_t limit, bool base64) {
    if (capture != nullptr || value.present) {
        return;  // inside another value, or met before: the first wins
    }
    // Set when the element opens, before any text, so an empty element is present with empty text
    // and still shuts out a later one of the same name.
    value.present = true;
    capture = &value;
    capture_depth = d;
    capture_limit = limit;
    capture_base64 = base64;
}

void IntegrityState::start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           int namespace_count, const xmlChar** namespaces, int attribute_count,
                           const xmlChar** attributes) {
    const Name name = lookup(localname);
    // Names of no interest are pushed as well, because the size of this stack is the depth that
    // every position test relies on.
    names.push_back(name);
    const std::size_t d = names.size();
    // The root alone decides the kind of document. With any other root the kind stays none, open()
    // is never called and the verdict reports nothing.
    if (d == 1) {
        if (name == nfeProc || name == NFe) {
            document = SignedDocument::note;
        } else if (name == procEventoNFe || name == evento) {
            document = SignedDocument::event;
        } else if (name == procInutNFe || name == inutNFe) {
            document = SignedDocument::voiding;
        }
    }
    // This has to come before canonical.start(): begin() makes the next element started the apex,
    // so calling it afterwards would leave out the element itself.
    if (name != other && document != SignedDocument::none) {
        open(name, d, attribute_count, attributes);
    }
    canonical.start(localname, prefix, uri, namespace_count, namespaces, attribute_count,
                    attributes);
}

// An element of interest has opened at depth d; the canonical writer sees it next.
void IntegrityState::open(Name name, std::size_t d, int attribute_count,
                          const xmlChar** attributes) {
    const Name root = at(1);
    if (!holder_seen) {
        // The holder is the root itself or a direct child of its envelope: NFe at depth 1, or at
        // depth 2 under nfeProc. Only the first is taken, since holder_seen stays set after the
        // element closes.
        const bool holder = (document == SignedDocument::note && name == NFe &&
                             (d == 1 || (d == 2 && root == nfeProc))) ||
                            (document == SignedDocument::event && name == evento &&
                             (d == 1 || (d == 2 && root == procEventoNFe))) ||
                            (document == SignedDocument::voiding && name == inutNFe &&
                             (d == 1 || (d == 2 && root == procInutNFe)));
        if (holder) {
            holder_seen = true;
            holder_depth = d;
            return;
        }
    }
    // The signed element and its Signature are both children of the holder. In nfeProc/NFe/infNFe
    // the holder is at depth 2 and infNFe at 3. Being siblings, the Signature's bytes do not enter
    // the digest.
    if (holder_depth != 0 && d == holder_depth + 1) {
        const Name signed_name = document == SignedDocument::note    ? infNFe
                                 : document == SignedDocument::event ? infEvento
                                                                     : infInut;
        if (name == signed_name && !signed_seen) {
            signed_seen = true;
            signed_depth = d;
            id = attribute(attribute_count, attributes, "Id");
            // Digesting starts before the signature has named its method, so the canonical bytes
            // go to the DigestPair, from which the verdict later picks one digest.
            digests.start();
            canonical.begin({&to_digests, &digests});
        } else if (name == Signature && !signature_seen) {
            signature_seen = true;
            signature_depth = d;
        }
        return;
    }
    // A depth is nonzero only while its element is open, unlike the matching seen flag, which
    // lasts for the document. A second Signature gets no depth, so its content is not read.
    if (signature_depth != 0 && d > signature_depth) {
        open_in_signature(name, d, attribute_count, attributes);
        return;
    }
    if (document != SignedDocument::note) {
        return;
    }
    // The fields are grandchildren of the signed element: with infNFe at depth 3, ide is at 4 and
    // cUF at 5. The parent must match too, since a CNPJ at the same depth under an element other
    // than emit is not the issuer's.
    if (signed_depth != 0 && d == signed_depth + 2) {
        const Name parent = at(d - 1);
        NoteFields& f = note;
        Value* value = nullptr;
        if (parent == ide) {
            switch (name) {
                case cUF:
                    value = &f.cUF;
                    break;
                case mod:
                    value = &f.mod;
                    break;
                case serie:
                    value = &f.serie;
                    break;
                case nNF:
                    value = &f.nNF;
                    break;
                case dhEmi:
                    value = &f.dhEmi;
                    break;
                case dEmi:
                    value = &f.dEmi;
                    break;
                case tpEmis:
                    value = &f.tpEmis;
                    break;
                case cNF:
                    value = &f.cNF;
                    break;
                case cDV:
                    value = &f.cDV;
                    break;
                default:
                    break;
            }
        } else if (parent == emit) {
            value = name == CNPJ ? &f.cnpj : name == CPF ? &f.cpf : nullptr;
        }
        // A name that is not a field of its parent leaves the pointer null and is passed over.
        if (value != nullptr) {
            read_value(*value, d, kFieldLimit, false);
        }
        return;
    }
    // The protocol stands beside the note: nfeProc/protNFe/infProt, with digVal and chNFe at depth
    // 4. The infProt element alone marks it as seen, so one without a key is later found to
    // disagree.
    if (root == nfeProc && at(2) == protNFe) {
        if (d == 3 && name == infProt) {
            protocol_seen = true;
        } else if (d == 4 && at(3) == infProt && name == digVal) {
            read_value(protocol_digest, d, kFieldLimit, true);
        } else if (d == 4 && at(3) == infProt && name == chNFe) {
            read_value(protocol_key, d, kFieldLimit, false);
        }
    }
}

void IntegrityState::open_in_signature(Name name, std::size_t d, int attribute_count,
                                       const xmlChar** attributes) {
    // Depth counted from Signature, whose children have r = 1. This makes the tests the same with
    // or without an envelope: DigestValue is at depth 5 in a bare NFe and 6 inside nfeProc, and r
    // is 3 in both.
    const std::size_t r = d - signature_depth;
    const Name parent = at(d - 1);
    if (r == 1) {
        if (name == SignedInfo && !signed_info_seen) {
            signed_info_seen = true;
            signed_info_depth = d;
            // By now the signed element, a sibling of Signature, has ended or not yet begun, so
            // the writer is free; begin() would be ignored while another apex was being written.
            canonical.begin({&to_signed_info, this});
        } else if (name == SignatureValue) {
            read_value(signature_value, d, kSignatureValueLimit, true);
        }
    } else if (signed_info_depth != 0 && r == 2) {
        if (name == CanonicalizationMethod) {
            keep_first(c14n_method, attribute(attribute_count, attributes, "Algorithm"));
        } else if (name == SignatureMethod) {
            keep_first(signature_method, attribute(attribute_count, attributes, "Algorithm"));
        } else if (name == Reference && ++references == 1) {
            reference_depth = d;
            reference_uri = attribute(attribute_count, attributes, "URI");
        }
    } else if (reference_depth != 0 && r == 3 && parent == Reference) {
        if (name == DigestMethod) {
            keep_first(digest_method, attribute(attribute_count, attributes, "Algorithm"));
        } else if (name == DigestValue) {
            read_value(digest_value, d, kFieldLimit, true);
        }
    } else if (reference_depth != 0 && r == 4 && parent == Transforms && name == Transform) {
        const auto algorithm = attribute(attribute_count, attributes, "Algorithm");
        // A Transform without an Algorithm gives nullopt, which differs from both constants, and
        // so counts as unknown. One unknown transform clears the flag for the rest of the
        // document, since the digest taken here would not be of the same bytes.
        if (algorithm != kEnveloped && algorithm != kC14n) {
            transforms_known = false;
        }
    } else if (r == 3 && name == X509Certificate && parent == X509Data && at(d - 2) == KeyInfo) {
        read_value(certificate_text, d, kCertificateTextLimit, true);
    }
}

void IntegrityState::end(const xmlChar* localname, const xmlChar* prefix) {
    if (names.empty()) {
        return;
    }
    // The depth of the element that is closing, taken before the pop so that it equals the depth
    // recorded when it opened.
    const std::size_t d = names.size();
    if (capture != nullptr && capture_depth == d) {
        capture = nullptr;
    }
    // The writer is told of every end and answers true only for its apex. The depth then tells
    // which of the two subtrees is complete, so this has to run before the depths are cleared
    // below.
    if (canonical.end(localname, prefix)) {
        if (d == signed_depth) {
            digests.finish();
            signed_done = true;
        } else if (d == signed_info_depth) {
            signed_info_done = true;
        }
    }
    // Sets a recorded depth back to 0, meaning not open, when its own element closes. Without
    // this, later elements at a matching depth would be taken for its content.
    auto close = [d](std::size_t& depth) {
        if (depth == d) {
            depth = 0;
        }
    };
    close(holder_depth);
    close(signed_depth);
    close(signature_depth);
    close(signed_info_depth);
    close(reference_depth);
    names.pop_back();
}

void IntegrityState::characters(const xmlChar* ch, int len) {
    // The writer gets all text, before the capture tests can return, because the canonical form
    // needs it whether or not a value is being read.
    canonical.characters(ch, len);
    // Text counts only directly inside the captured element: within a child the stack is deeper
    // and the text is skipped. After an overflow nothing more is added.
    if (capture == nullptr || capture_depth != names.size() || capture->overflow) {
        return;
    }
    const auto* s = reinterpret_cast<const char*>(ch);
    const auto n = static_cast<std::size_t>(len);
    std::string& text = capture->text;
    if (!capture_base64) {
        // Text may come in several pieces, so the limit is on the running total; a total exactly
        // at the limit is accepted. White space is kept here, and trimmed at the ends when the
        // verdict reads the field.
        if (text.size() + n > capture_limit) {
            capture->overflow = true;
            return;
        }
        text.append(s, n);
        return;
    }
    // Runs between white space go in whole.
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && !is_xml_space(s[j])) {
            ++j;
        }
        if (text.size() + (j - i) > capture_limit) {
            capture->overflow = true;
            return;
        }
        text.append(s + i, j - i);
        while (j < n && is_xml_space(s[j])) {
            ++j;
        }
        i = j;
    }
}

}  // namespace conferexml::integrity_detail

// Code generation and assembly. Run-time behaviour that deployed scripts rely
// on is kept as it is: no POP after expression statements, `and`/`or` evaluate
// both sides, and folding wraps where the run time would fail.
#include "qlng/compiler.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "qlng/hash.hpp"
#include "qlng/image.hpp"
#include "qlng/parser.hpp"

namespace qlng {

// Runs a generation step once and returns its error code from the enclosing function if it fails;
// a success value, such as the slot from add_local_var, is dropped. The do/while wrapper makes it
// a single statement, which the unbraced if and for uses below depend on.
#define QLNG_GEN_TRY(expr)                                         \
    do {                                                           \
        auto qlng_gen_ = (expr);                                   \
        if (!qlng_gen_) return std::unexpected(qlng_gen_.error()); \
    } while (0)

namespace {

constexpr std::string_view kMainName = "main";
// Holds the two operand bytes of a forward jump until patch_jump overwrites them with the real
// target.
constexpr std::uint16_t kJumpPlaceholder = 0xFFFF;
// Any count the image format cannot hold (locals, functions, constants, string bytes).
constexpr int kImageTooLarge = kSyntaxErrorCode;

std::unexpected<int> error(int code) { return std::unexpected(code); }

bool is_literal(const Ast& node) {
    switch (node.kind()) {
        case AstKind::Integer:
        case AstKind::Double:
        case AstKind::Bool:
        case AstKind::String: return true;
        default: return false;
    }
}

// Bool does not count as a number here, so true + 1 is rejected and not folded.
bool is_number_literal(const Ast& node) {
    return node.kind() == AstKind::Integer || node.kind() == AstKind::Double;
}

// A Double 0.0 does not match, so 1 / 0.0 gets past the division checks and folds as a
// floating-point division.
bool is_integer_zero(const Ast& node) { return node.kind() == AstKind::Integer && node.value_as_int() == 0; }

Opcode binary_opcode(BinaryOperator op) {
    switch (op) {
        case BinaryOperator::And: return Opcode::AND;
        case BinaryOperator::Equal: return Opcode::EQ;
        case BinaryOperator::GreaterEqual: return Opcode::GE;
        case BinaryOperator::Greater: return Opcode::GT;
        case BinaryOperator::LessEqual: return Opcode::LE;
        case BinaryOperator::Less: return Opcode::LT;
        case BinaryOperator::NotEqual: return Opcode::NE;
        case BinaryOperator::Div: return Opcode::DIV;
        case BinaryOperator::Sub: return Opcode::SUB;
        case BinaryOperator::Mod: return Opcode::MOD;
        case BinaryOperator::Mul: return Opcode::MUL;
        case BinaryOperator::Or: return Opcode::OR;
        case BinaryOperator::Add: return Opcode::ADD;
        case BinaryOperator::BitAnd: return Opcode::BAND;
        case BinaryOperator::BitOr: return Opcode::BOR;
        case BinaryOperator::Xor: return Opcode::XOR;
        case BinaryOperator::Shl: return Opcode::SHL;
        case BinaryOperator::Shr: return Opcode::SHR;
    }
    return Opcode::NOP;
}

// Assign has no operation to apply and yields NOP; handle_assignment calls this for the other
// forms only.
Opcode compound_opcode(AssignOperator op) {
    switch (op) {
        case AssignOperator::AddAssign: return Opcode::ADD;
        case AssignOperator::DivAssign: return Opcode::DIV;
        case AssignOperator::MulAssign: return Opcode::MUL;
        case AssignOperator::SubAssign: return Opcode::SUB;
        case AssignOperator::Assign: break;
    }
    return Opcode::NOP;
}

// 64-bit two's complement arithmetic, as folding has always wrapped.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Signed overflow is undefined in C++, so folding calculates on unsigned values and converts back:
// the maximum plus 1 becomes the minimum.
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Gives none for operators it does not fold, such as Mod, And, Or and the comparisons, and the
// caller then emits an ordinary instruction. Division truncates toward zero, so -7 / 2 gives -3.
std::optional<std::int64_t> fold_integers(BinaryOperator op, std::int64_t a, std::int64_t b) {
    switch (op) {
        case BinaryOperator::Add: return wrap(bits(a) + bits(b));
        case BinaryOperator::Sub: return wrap(bits(a) - bits(b));
        case BinaryOperator::Mul: return wrap(bits(a) * bits(b));
        case BinaryOperator::Div:
            if (b == 0) return std::nullopt;
            if (b == -1) return wrap(0 - bits(a));  // the minimum over -1 stays the minimum
            return a / b;
        case BinaryOperator::BitAnd: return a & b;
        case BinaryOperator::BitOr: return a | b;
        case BinaryOperator::Xor: return a ^ b;
        // Taking the count modulo 64 keeps the shift defined: 1 << 65 becomes 1 << 1, which is 2.
        // A negative b would stay negative, so optimize_binary_operation has to reject it first.
        case BinaryOperator::Shl: return wrap(bits(a) << (b % 64));
        // Copies of the sign bit are shifted in, so -8 >> 1 is -4.
        case BinaryOperator::Shr: return a >> (b % 64);
        default: return std::nullopt;
    }
}

// Modulo, bitwise, shift, logical and comparison operators are not folded for doubles and are left
// to the run time.
std::optional<double> fold_doubles(BinaryOperator op, double a, double b) {
    switch (op) {
        case BinaryOperator::Add: return a + b;
        case BinaryOperator::Sub: return a - b;
        case BinaryOperator::Mul: return a * b;
        case BinaryOperator::Div: return a / b;
        default: return std::nullopt;
    }
}

// Expects a number literal, since a node that is not a Double is read as an integer. Integers
// beyond 2^53 may be rounded.
double as_double(const Ast& node) {
    return node.kind() == AstKind::Double ? node.value_as_double() : static_cast<double>(node.value_as_int());
}

}  // namespace

// The hash is the id that handle_function_call puts in the pool for CALL_NATIVE; lookup while
// compiling goes by the name's text.
std::vector<StdFunctionDef> build_native_table() {
    std::vector<StdFunctionDef> table;
    table.reserve(kNativeCatalogue.size());
    for (const NativeEntry& e : kNativeCatalogue)
        table.push_back(StdFunctionDef{std::string(e.name), hash::murmur3(e.name), e.arguments});
    return table;
}

// ---- CompilationUnit ----

CompilationUnit::CompilationUnit(ConstantPool& pool, const std::vector<StdFunctionDef>& natives,
                                 std::vector<CompilationUnit>& functions, std::string_view name)
    : pool_(&pool), natives_(&natives), functions_(&functions), name_(name), id_(hash::murmur3(name)) {}

// Builds a unit that keeps pointers to the pool, the natives and the function list, so all three
// must outlive it. The function's id enters the pool here, which gives the index that calls and
// the record refer to. Parameters are declared before anything else and so take the lowest slots
// in order: f(a, b) puts a in slot 0 and b in slot 1.
std::expected<CompilationUnit, int> CompilationUnit::create(ConstantPool& pool,
                                                            const std::vector<StdFunctionDef>& natives,
                                                            std::vector<CompilationUnit>& functions,
                                                            std::string_view name, const Ast* parameters) {
    CompilationUnit unit(pool, natives, functions, name);
    const auto index = pool.add_function_id(unit.id_);
    if (!index) return error(kImageTooLarge);
    unit.id_index_ = *index;
    if (parameters != nullptr) {
        const auto& names = parameters->value_as_vec();
        if (names.size() > std::numeric_limits<std::uint8_t>::max()) return error(kImageTooLarge);
        unit.parameter_count_ = static_cast<std::uint16_t>(names.size());
        for (const Ast& parameter : names) {
            // Blocks at depth 1 or deeper can see the parameters, and the end of a block at depth
            // 1 clears them.
            QLNG_GEN_TRY(unit.add_local_var(hash::murmur3(parameter.value_as_string()), 1));
        }
    }
    return unit;
}

// Finds or creates the slot for a name in three steps: a variable of that name visible at this
// depth, then the first freed slot, then a new slot at the end. Assigning to an outer variable
// from an inner block therefore keeps the outer slot and its depth. With the slots x, free, y, a
// new z takes slot 1.
std::expected<std::uint8_t, int> CompilationUnit::add_local_var(std::uint64_t name_id, std::uint64_t depth) {
    for (std::size_t slot = 0; slot < locals_.size(); ++slot) {
        if (locals_[slot].name_id == name_id && locals_[slot].depth <= depth) {
            return static_cast<std::uint8_t>(slot);
        }
    }
    for (std::size_t slot = 0; slot < locals_.size(); ++slot) {
        // A zero name_id marks a slot that handle_list has freed.
        if (locals_[slot].name_id == 0) {
            locals_[slot] = Variable{depth, name_id};
            return static_cast<std::uint8_t>(slot);
        }
    }
    // Slot numbers and the record's slot count are bytes.
    if (locals_.size() >= kMaxLocalSlots) return error(kImageTooLarge);
    locals_.push_back(Variable{depth, name_id});
    return static_cast<std::uint8_t>(locals_.size() - 1);
}

std::expected<std::uint8_t, int> CompilationUnit::add_local_var(std::string_view name, std::uint64_t depth) {
    return add_local_var(hash::murmur3(name), depth);
}

// Applies the same visibility test as add_local_var, so a compound assignment loads from and
// stores to one slot.
std::optional<std::uint8_t> CompilationUnit::find_variable(std::uint64_t name_id) const {
    for (std::size_t slot = 0; slot < locals_.size(); ++slot) {
        if (locals_[slot].name_id == name_id && locals_[slot].depth <= block_depth_) {
            return static_cast<std::uint8_t>(slot);
        }
    }
    return std::nullopt;
}

// The pointer leads into the functions_ vector and is good only until handle_function_def next
// appends to it.
CompilationUnit* CompilationUnit::find_function(std::string_view name) const {
    for (CompilationUnit& unit : *functions_) {
        if (unit.name_ == name) return &unit;
    }
    return nullptr;
}

// Opcodes go out through here and operands through code_.write, so last_opcode_ never holds an
// operand byte. handle_function_def reads it to see how a body ended.
void CompilationUnit::write_op(Opcode op) {
    code_.write(to_byte(op));
    last_opcode_ = to_byte(op);
}

GenResult CompilationUnit::push_const(const Value& value) {
    const auto index = pool_->addConst(value);
    if (!index) return error(kImageTooLarge);
    write_op(Opcode::PUSH_CONST);
    // write is overloaded by width, so the type of the index decides how many operand bytes go
    // out.
    code_.write(*index);
    return {};
}

GenResult CompilationUnit::store_local(std::uint8_t slot) {
    // The high byte records where the variable was declared, not where it is written.
    const auto operand = static_cast<std::uint16_t>((locals_[slot].depth << 8) | slot);
    write_op(Opcode::STORE_LOCAL);
    code_.write(operand);
    return {};
}

// Emits the opcode with a placeholder and returns the offset of the operand, not of the opcode,
// for patch_jump. The limit keeps both operand bytes at offsets that fit in 16 bits.
std::expected<std::uint16_t, int> CompilationUnit::write_forward_jump(Opcode op) {
    write_op(op);
    const std::size_t position = code_.size();
    if (position > std::numeric_limits<std::uint16_t>::max() - 1) return error(kIllegalJumpAddress);
    code_.write(kJumpPlaceholder);
    return static_cast<std::uint16_t>(position);
}

// Points the jump at the next instruction to be written, as an absolute offset in this function's
// code. It has to be called just before emitting what the jump should land on.
GenResult CompilationUnit::patch_jump(std::size_t position) {
    const std::size_t target = code_.size();
    if (target > std::numeric_limits<std::uint16_t>::max()) return error(kIllegalJumpAddress);
    if (!code_.patch_u16(position, static_cast<std::uint16_t>(target))) return error(kIllegalJumpAddress);
    return {};
}

// Emits the code for one node, recursing through the handlers. The first error stops the walk and
// leaves the unit half written, with its depth counters not restored, so a unit that failed must
// be dropped.
GenResult CompilationUnit::gen(const Ast& node) {
    switch (node.kind()) {
        case AstKind::Integer: return push_const(Value(node.value_as_int()));
        case AstKind::Double: return push_const(Value(node.value_as_double()));
        case AstKind::Bool: return push_const(Value(node.value_as_bool()));
        case AstKind::String: return push_const(Value(std::string_view(node.value_as_string())));
        case AstKind::Symbol: {
            const auto slot = find_variable(hash::murmur3(node.value_as_string()));
            if (!slot) return error(kNoSuchVariable);
            write_op(Opcode::LOAD_LOCAL);
            code_.write(*slot);
            return {};
        }
        case AstKind::List: return handle_list(node);
        case AstKind::Empty:
        case AstKind::Comment: return {};
        case AstKind::Assignment: return handle_assignment(node);
        case AstKind::BinaryExpression: return handle_binary_expression(node);
        case AstKind::UnaryExpression: return handle_unary_expression(node);
        case AstKind::Call: return handle_function_call(node);
        case AstKind::Function: return handle_function_def(node);
        case AstKind::If: return handle_if(node);
        case AstKind::While: return handle_while(node);
        case AstKind::Jump: return handle_jump(node);
        case AstKind::Return:
            // A bare return emits RETURN with nothing pushed for it.
            if (node.has_children()) QLNG_GEN_TRY(gen(node.value_as_vec().front()));
            write_op(Opcode::RETURN);
            return {};
    }
    return {};
}

// Opens a block, compiles its statements, then clears each variable declared at this depth and
// frees its slot for later names. The clearing has to happen before the depth drops, because the
// depth is how the block's own variables are told from outer ones. The table itself does not
// shrink, so its size stays at the highest slot count reached.
GenResult CompilationUnit::handle_list(const Ast& node) {
    ++block_depth_;
    for (const Ast& statement : node.value_as_vec()) QLNG_GEN_TRY(gen(statement));
    for (std::size_t slot = 0; slot < locals_.size(); ++slot) {
        if (locals_[slot].name_id != 0 && locals_[slot].depth == block_depth_) {
            write_op(Opcode::CLEAR_LOCAL);
            code_.write(static_cast<std::uint8_t>(slot));
            locals_[slot] = Variable{};
        }
    }
    --block_depth_;
    return {};
}

// Compound forms load the old value, compute and store: x += 2 becomes LOAD_LOCAL, PUSH_CONST,
// ADD, STORE_LOCAL. The old value is pushed first to make it the left operand, the order
// handle_binary_expression uses, which matters for subtraction and division.
GenResult CompilationUnit::handle_assignment(const Ast& node) {
    const auto& children = node.value_as_vec();
    const Ast& value = children[1];
    const std::uint64_t name_id = hash::murmur3(children[0].value_as_string());
    const AssignOperator op = node.assign_operator();
    QLNG_GEN_TRY(check_call_assignment(value));
    if (op != AssignOperator::Assign) {
        const auto slot = find_variable(name_id);
        if (!slot) return error(kNoSuchVariable);
        write_op(Opcode::LOAD_LOCAL);
        code_.write(*slot);
        if (op == AssignOperator::DivAssign && is_integer_zero(value)) return error(kDivisionByZero);
        QLNG_GEN_TRY(gen(value));
        write_op(compound_opcode(op));
    } else {
        QLNG_GEN_TRY(gen(value));
    }
    // The name is declared only after its value is compiled, so x = x + 1 with no earlier x fails
    // with kNoSuchVariable.
    const auto slot = add_local_var(name_id, block_depth_);
    if (!slot) return std::unexpected(slot.error());
    return store_local(*slot);
}

// Has three outcomes: an error for a shift by a negative literal, an empty optional when the
// operation must be left to the run time, or the folded constant. Only direct literals count. In
// (1 + 2) + 3 the inner sum becomes the constant 3, but the outer one has a BinaryExpression on
// its left and still emits ADD.
std::expected<std::optional<Value>, int> CompilationUnit::optimize_binary_operation(BinaryOperator op,
                                                                                    const Ast& left,
                                                                                    const Ast& right) const {
    if (!is_number_literal(left) || !is_number_literal(right)) return std::optional<Value>{};
    const bool integers = left.kind() == AstKind::Integer && right.kind() == AstKind::Integer;
    if (integers) {
        if ((op == BinaryOperator::Shl || op == BinaryOperator::Shr) && right.value_as_int() < 0) {
            return error(kIllegalOperands);
        }
        const auto folded = fold_integers(op, left.value_as_int(), right.value_as_int());
        if (!folded) return std::optional<Value>{};
        return std::optional<Value>{Value(*folded)};
    }
    // One Double operand is enough to make the whole calculation floating point: 1 + 0.5 folds to
    // 1.5.
    const auto folded = fold_doubles(op, as_double(left), as_double(right));
    if (!folded) return std::optional<Value>{};
    return std::optional<Value>{Value(*folded)};
}

// The order of the checks decides which error is reported: "a" / 0 fails on its operand types
// before the zero divisor is looked at. What cannot be folded is compiled left side first, then
// right, then the operator.
GenResult CompilationUnit::handle_binary_expression(const Ast& node) {
    const auto& children = node.value_as_vec();
    const Ast& left = children[0];
    const Ast& right = children[1];
    const BinaryOperator op = node.binary_operator();
    if (is_literal(left) && is_literal(right)) {
        const auto l = left.kind();
        const auto r = right.kind();
        // True when exactly one side is a string. Two strings or two bools pass and are left to
        // the run time.
        const bool string_mix = (l == AstKind::String) != (r == AstKind::String);
        const bool bool_with_number = (l == AstKind::Bool && is_number_literal(right)) ||
                                      (r == AstKind::Bool && is_number_literal(left));
        // This holds for every operator, comparisons included, so true == 1 is rejected as well.
        if (string_mix || bool_with_number) return error(kIllegalOperands);
    }
    // Catches a literal zero divisor even when the left side is not a literal, as in x / 0.
    if ((op == BinaryOperator::Div || op == BinaryOperator::Mod) && is_integer_zero(right)) {
        return error(kDivisionByZero);
    }
    const auto folded = optimize_binary_operation(op, left, right);
    if (!folded) return std::unexpected(folded.error());
    if (*folded) return push_const(**folded);
    QLNG_GEN_TRY(gen(left));
    QLNG_GEN_TRY(gen(right));
    write_op(binary_opcode(op));
    return {};
}

// The misuse test can judge only literal operands, because the types of other expressions are not
// known here. Negating true, or applying BitNot to 1.5 or Not to 1, gives kIllegalOperator.
GenResult CompilationUnit::handle_unary_expression(const Ast& node) {
    const Ast& operand = node.value_as_vec().front();
    const UnaryOperator op = node.unary_operator();
    const AstKind kind = operand.kind();
    const bool misuse = (op == UnaryOperator::Negate && kind == AstKind::Bool) ||
                        (op == UnaryOperator::BitNot && (kind == AstKind::Bool || kind == AstKind::Double)) ||
                        (op == UnaryOperator::Not && is_number_literal(operand));
    if (misuse) return error(kIllegalOperator);
    if (op == UnaryOperator::Not && kind == AstKind::Bool) return push_const(Value(!operand.value_as_bool()));
    if (op == UnaryOperator::Negate && kind == AstKind::Integer) {
        // Going through unsigned arithmetic leaves the minimum integer unchanged where a signed
        // negation would overflow.
        return push_const(Value(wrap(0 - bits(operand.value_as_int()))));
    }
    if (op == UnaryOperator::Negate && kind == AstKind::Double)
        return push_const(Value(-operand.value_as_double()));
    if (op == UnaryOperator::BitNot && kind == AstKind::Integer)
        return push_const(Value(~operand.value_as_int()));
    QLNG_GEN_TRY(gen(operand));
    write_op(op == UnaryOperator::BitNot ? Opcode::BNOT : Opcode::NEG);
    return {};
}

// Rejects an assigned value or a call argument that is a call to a user function without a return
// expression. Only the node itself is examined: for such an f, x = f() fails, while x = f() + 1
// passes this check. Unknown names and callees that are not names pass too, because
// handle_function_call reports them.
GenResult CompilationUnit::check_call_assignment(const Ast& node) const {
    if (node.kind() != AstKind::Call) return {};
    const Ast& callee = node.value_as_vec().front();
    if (callee.kind() != AstKind::Symbol && callee.kind() != AstKind::String) return {};
    const std::string& name = callee.value_as_string();
    const bool native = std::any_of(natives_->begin(), natives_->end(),
                                    [&](const StdFunctionDef& def) { return def.name == name; });
    if (native) return {};
    const CompilationUnit* function = find_function(name);
    if (function != nullptr && !function->has_return_expression_) return error(kIllegalAssignment);
    return {};
}

// Resolves the callee, natives before user functions, checks the argument count, then compiles the
// arguments left to right and emits the call after them. The operands are a 16-bit pool index and
// a count byte, so two arguments to the function at index 3 give 00 03 02 after the opcode.
GenResult CompilationUnit::handle_function_call(const Ast& node) {
    const auto& children = node.value_as_vec();
    const Ast& callee = children.front();
    // Only a name can be called: an identifier, or a string literal naming the function.
    if (callee.kind() != AstKind::Symbol && callee.kind() != AstKind::String) return error(kNoSuchFunction);
    const std::string& name = callee.value_as_string();
    const std::size_t count = children.size() - 1;
    // The count operand is a byte; more arguments cannot be encoded.
    if (count > std::numeric_limits<std::uint8_t>::max()) return error(kIncorrectArgumentCount);

    Opcode opcode;
    std::uint16_t index;
    const auto native = std::find_if(natives_->begin(), natives_->end(),
                                     [&](const StdFunctionDef& def) { return def.name == name; });
    if (native != natives_->end()) {
        if (!native->arguments.accepts(count)) return error(kIncorrectArgumentCount);
        const auto added = pool_->add_native_id(native->id);
        if (!added) return error(kImageTooLarge);
        opcode = Opcode::CALL_NATIVE;
        index = *added;
    } else {
        CompilationUnit* function = find_function(name);
        if (function == nullptr) return error(kNoSuchFunction);
        if (count != function->parameter_count_) return error(kIncorrectArgumentCount);
        // Compiling a call is enough to set this mark, even when the calling function is itself
        // never called.
        function->mark_called();
        opcode = Opcode::CALL_USER;
        index = function->id_index_;
    }
    for (std::size_t i = 1; i < children.size(); ++i) {
        QLNG_GEN_TRY(check_call_assignment(children[i]));
        QLNG_GEN_TRY(gen(children[i]));
    }
    write_op(opcode);
    code_.write(index);
    code_.write(static_cast<std::uint8_t>(count));
    return {};
}

// The main name needs its own test because the main unit is never put in functions_. Native names
// are refused because handle_function_call looks up natives first, so a user function of that name
// could not be reached.
GenResult CompilationUnit::check_function_name(std::string_view name) const {
    if (name == kMainName) return error(kIllegalFunctionName);
    if (find_function(name) != nullptr) return error(kDuplicateFunction);
    const bool native = std::any_of(natives_->begin(), natives_->end(),
                                    [&](const StdFunctionDef& def) { return def.name == name; });
    if (native) return error(kIllegalFunctionName);
    return {};
}

// Compiles the body into a unit with its own locals and loop depth, so the body cannot use
// variables of the enclosing code. The children are the name, the body and an optional parameter
// list.
GenResult CompilationUnit::handle_function_def(const Ast& node) {
    const auto& children = node.value_as_vec();
    const std::string& name = children[0].value_as_string();
    QLNG_GEN_TRY(check_function_name(name));
    const Ast* parameters = children.size() > 2 ? &children[2] : nullptr;
    // The unit stays a local variable while its body is compiled: a nested definition appends to
    // functions_, which could move a unit already stored there in the middle of its generation.
    auto unit = create(*pool_, *natives_, *functions_, name, parameters);
    if (!unit) return std::unexpected(unit.error());
    const FunctionFlags flags = node.function_flags();
    // An extern function gets the same mark a compiled call would set, so it counts as called with
    // no caller in the script.
    if (flags.is_extern()) unit->mark_called();
    unit->has_return_expression_ = flags.has_return_expression();
    QLNG_GEN_TRY(unit->gen(children[1]));
    // This looks at the last opcode written, not at the last statement: a block that ends in a
    // return but declares variables finishes with CLEAR_LOCAL.
    if (unit->last_opcode_ != to_byte(Opcode::RETURN)) unit->mark_ended();
    // Only from here on can calls to it be compiled.
    functions_->push_back(std::move(*unit));
    return {};
}

// With an else branch, the JUMP over it is written before the false jump is patched, so that the
// false jump lands beyond it. Say the JUMP_IF_FALSE operand is at 3, the first branch fills 5 to 8
// and JUMP takes 9 to 11: the else branch starts at 12, and 12 is written at 3.
GenResult CompilationUnit::handle_if(const Ast& node) {
    const auto& children = node.value_as_vec();
    QLNG_GEN_TRY(gen(children[0]));
    const auto to_else = write_forward_jump(Opcode::JUMP_IF_FALSE);
    if (!to_else) return std::unexpected(to_else.error());
    QLNG_GEN_TRY(gen(children[1]));
    if (children.size() < 3) return patch_jump(*to_else);
    const auto to_end = write_forward_jump(Opcode::JUMP);
    if (!to_end) return std::unexpected(to_end.error());
    QLNG_GEN_TRY(patch_jump(*to_else));
    QLNG_GEN_TRY(gen(children[2]));
    return patch_jump(*to_end);
}

GenResult CompilationUnit::handle_while(const Ast& node) {
    const auto& children = node.value_as_vec();
    ++loop_depth_;
    // This is the block depth outside the loop body; handle_jump compares with it to tell the
    // loop's variables from outer ones.
    loop_block_depths_.push_back(block_depth_);
    // Taken before the condition is emitted, so the jump back evaluates the condition again on
    // each pass.
    const std::size_t start = code_.size();
    if (start > std::numeric_limits<std::uint16_t>::max()) return error(kIllegalJumpAddress);
    QLNG_GEN_TRY(gen(children[0]));
    const auto to_end = write_forward_jump(Opcode::JUMP_IF_FALSE);
    if (!to_end) return std::unexpected(to_end.error());
    QLNG_GEN_TRY(gen(children[1]));
    write_op(Opcode::JUMP);
    code_.write(static_cast<std::uint16_t>(start));
    // Patched after the backward jump so that the exit lands beyond it. The breaks below get the
    // same target, because nothing is emitted in between.
    QLNG_GEN_TRY(patch_jump(*to_end));
    // This loop's breaks are the newest entries.
    while (!breaks_.empty() && breaks_.back().loop_depth == loop_depth_) {
        QLNG_GEN_TRY(patch_jump(breaks_.back().patch_position));
        breaks_.pop_back();
    }
    loop_block_depths_.pop_back();
    --loop_depth_;
    return {};
}

GenResult CompilationUnit::handle_jump(const Ast& node) {
    if (node.jump() != Jump::Break) return {};
    // The loop depth belongs to the unit, so a break in a function defined inside a loop does not
    // count that loop.
    if (loop_depth_ == 0) return error(kBreakOutsideLoop);
    // The jump skips the ends of the blocks it leaves, so their variables are
    // cleared here; otherwise a later variable reusing the slot would find the
    // old value still there at run time. They stay declared for the code that
    // follows the break in its own block.
    for (std::size_t slot = 0; slot < locals_.size(); ++slot) {
        // For a loop at block depth 1, variables at depth 2 or deeper are cleared and those at
        // depth 1 keep their values.
        if (locals_[slot].name_id != 0 && locals_[slot].depth > loop_block_depths_.back()) {
            write_op(Opcode::CLEAR_LOCAL);
            code_.write(static_cast<std::uint8_t>(slot));
        }
    }
    const auto position = write_forward_jump(Opcode::JUMP);
    if (!position) return std::unexpected(position.error());
    // The target is unknown until the loop ends; handle_while then finds this entry by its loop
    // depth and patches it.
    breaks_.push_back(BreakInstruction{loop_depth_, *position, 1});
    return {};
}

// The record borrows the code as a span, so the unit must stay alive and unchanged while the
// record is in use.
FunctionRecord CompilationUnit::record() const {
    // The slot count is the whole table, freed slots included.
    return FunctionRecord{id_index_, static_cast<std::uint8_t>(locals_.size()), code_.bytes()};
}

// Appends this one unit's record to out; code longer than kMaxCodeLength fails before anything is
// written.
GenResult CompilationUnit::assemble(BufMut& out) const {
    if (code_.size() > kMaxCodeLength) return error(kIllegalJumpAddress);
    write_function_record(out, record());
    return {};
}

// ---- Compiler ----

Compiler::Compiler() : natives_(build_native_table()) {}

// Parses the source, generates main and the functions it defines, and packs them into image_. The
// returned pointer leads into image_, so it is good only until the next call or the end of this
// object. length is set only on success. A syntax error fills in line_ and column_, while a
// compile error leaves both at 0.
const std::uint8_t* Compiler::compile(std::string_view source, std::uint32_t& length) {
    pool_.clear();
    functions_.clear();
    image_.clear();
    // Without this, get_error_message would keep returning the text of an earlier run.
    message_.reset();
    state_ = State::Success;
    code_ = 0;
    line_ = 0;
    column_ = 0;

    Parser parser;
    auto tree = parser.parse(source);
    if (!tree) {
        state_ = State::SyntaxError;
        code_ = tree.error().code;
        line_ = tree.error().line;
        column_ = tree.error().column;
        return nullptr;
    }
    // Drops partial results, so no units or image bytes are left behind after a compile error.
    auto failed = [this](int code) -> const std::uint8_t* {
        state_ = State::CompileError;
        code_ = code;
        functions_.clear();
        image_.clear();
        return nullptr;
    };
    auto main = CompilationUnit::create(pool_, natives_, functions_, kMainName);
    if (!main) return failed(main.error());
    main->mark_called();
    if (auto generated = main->gen(*tree); !generated) return failed(generated.error());
    main->mark_ended();
    if (auto assembled = assemble(*main); !assembled) return failed(assembled.error());
    // Has to wait until assembly is done, because the records read their code out of these units.
    functions_.clear();
    length = static_cast<std::uint32_t>(image_.size());
    return image_.data();
}

// main goes first, then the included functions in the order their bodies were finished, so a
// nested function comes before the one around it. Units that are not included leave no record.
GenResult Compiler::assemble(const CompilationUnit& main) {
    std::vector<FunctionRecord> records{main.record()};
    for (const CompilationUnit& unit : functions_) {
        if (unit.included()) records.push_back(unit.record());
    }
    auto image = write_image(pool_, records);
    if (!image) {
        return error(image.error() == ImageLimit::CodeTooLong ? kIllegalJumpAddress : kImageTooLarge);
    }
    // compile reports the size through a 32-bit length, so a larger image could not be described.
    if (image->size() > std::numeric_limits<std::uint32_t>::max()) return error(kImageTooLarge);
    image_ = std::move(*image);
    return {};
}

const std::string& Compiler::get_error_message() const {
    if (!message_) {
        switch (state_) {
            case State::Success: message_ = "success"; break;
            case State::CompileError: message_ = "compile error [" + std::to_string(code_) + "]"; break;
            case State::SyntaxError:
                message_ = "syntax error [" + std::to_string(code_) + "] at " + std::to_string(line_) + ":" +
                           std::to_string(column_);
                break;
        }
    }
    return *message_;
}

}  // namespace qlng

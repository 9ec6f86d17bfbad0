// Compiles script text to a compiled image: parse, generate stack code per
// function, fold constants one level deep, assemble. Never writes an image the
// format cannot describe; the first failure ends the compilation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qlng/buf.hpp"
#include "qlng/constant_pool.hpp"
#include "qlng/image.hpp"
#include "qlng/native_catalogue.hpp"
#include "qlng/opcode.hpp"
#include "qlng/syntax.hpp"

namespace qlng {

enum CompileCode : int {
    kSyntaxErrorCode = 100,  // also: the script does not fit the image format's counts
    kIncorrectNumberValue = 101,
    kNoSuchVariable = 102,
    kIncorrectArgumentCount = 103,
    kNoSuchFunction = 104,
    kIllegalFunctionName = 105,
    kDuplicateFunction = 106,
    kIllegalJumpAddress = 107,
    kIllegalOperator = 108,
    kIllegalOperands = 109,
    kDivisionByZero = 110,
    kBreakOutsideLoop = 111,
    kIllegalAssignment = 112,
};

struct StdFunctionDef {
    std::string name;
    std::uint64_t id;
    FunctionArgumentDef arguments;
};

// The natives a script may call, in catalogue order.
std::vector<StdFunctionDef> build_native_table();

// One local slot; a name id of 0 marks a free slot.
struct Variable {
    std::uint64_t depth = 0;
    std::uint64_t name_id = 0;
};

struct BreakInstruction {
    std::uint64_t loop_depth = 0;
    std::uint16_t patch_position = 0;
    std::uint8_t flag = 1;
};

// Success, or a compile error code (100 to 112).
using GenResult = std::expected<void, int>;

// The code generator of one function; the main program is the unit "main".
class CompilationUnit {
  public:
    // Adds the function's id to the pool and gives the parameters slots 0..n-1.
    static std::expected<CompilationUnit, int> create(ConstantPool& pool,
                                                      const std::vector<StdFunctionDef>& natives,
                                                      std::vector<CompilationUnit>& functions,
                                                      std::string_view name, const Ast* parameters = nullptr);

    GenResult gen(const Ast& node);

    // The slot of a visible variable of that name, else a new (or freed) slot.
    std::expected<std::uint8_t, int> add_local_var(std::uint64_t name_id, std::uint64_t depth);
    std::expected<std::uint8_t, int> add_local_var(std::string_view name, std::uint64_t depth);

    void mark_called() { included_ = true; }
    void mark_ended() { write_op(Opcode::RETURN); }
    std::size_t getCodeSize() const { return code_.size(); }
    // Appends this function's record; 107 when its code cannot be addressed.
    GenResult assemble(BufMut& out) const;
    // This function's record as the image writer takes it.
    FunctionRecord record() const;

    const std::string& name() const { return name_; }
    std::uint64_t id() const { return id_; }
    std::uint16_t id_index() const { return id_index_; }
    std::uint16_t parameter_count() const { return parameter_count_; }
    bool included() const { return included_; }
    bool has_return_expression() const { return has_return_expression_; }
    std::span<const std::uint8_t> code() const { return code_.bytes(); }
    const std::vector<Variable>& locals() const { return locals_; }
    std::uint8_t last_opcode() const { return last_opcode_; }

  private:
    CompilationUnit(ConstantPool& pool, const std::vector<StdFunctionDef>& natives,
                    std::vector<CompilationUnit>& functions, std::string_view name);

    GenResult handle_assignment(const Ast& node);
    GenResult handle_binary_expression(const Ast& node);
    GenResult handle_unary_expression(const Ast& node);
    GenResult handle_function_call(const Ast& node);
    GenResult handle_function_def(const Ast& node);
    GenResult handle_if(const Ast& node);
    GenResult handle_while(const Ast& node);
    GenResult handle_jump(const Ast& node);
    GenResult handle_list(const Ast& node);

    GenResult check_function_name(std::string_view name) const;
    GenResult check_call_assignment(const Ast& node) const;
    // The folded literal of two literal operands, none when not foldable, or 109.
    std::expected<std::optional<Value>, int> optimize_binary_operation(BinaryOperator op, const Ast& left,
                                                                       const Ast& right) const;

    std::optional<std::uint8_t> find_variable(std::uint64_t name_id) const;
    // The first completed function of that name (the list is shared, not owned).
    CompilationUnit* find_function(std::string_view name) const;
    GenResult push_const(const Value& value);
    GenResult store_local(std::uint8_t slot);
    void write_op(Opcode op);
    // Writes a jump with a placeholder target and returns the operand's offset.
    std::expected<std::uint16_t, int> write_forward_jump(Opcode op);
    GenResult patch_jump(std::size_t position);

    ConstantPool* pool_;
    const std::vector<StdFunctionDef>* natives_;
    std::vector<CompilationUnit>* functions_;
    BufMut code_;
    std::vector<Variable> locals_;
    std::deque<BreakInstruction> breaks_;
    // The block depth at each enclosing `while`, innermost last.
    std::vector<std::uint64_t> loop_block_depths_;
    std::string name_;
    std::uint64_t id_ = 0;
    std::uint64_t block_depth_ = 0;
    std::uint64_t loop_depth_ = 0;
    std::uint16_t parameter_count_ = 0;
    std::uint16_t id_index_ = 0;
    std::uint8_t last_opcode_ = 0;
    bool included_ = false;
    bool has_return_expression_ = false;
};

class Compiler {
  public:
    enum class State : std::uint8_t { CompileError = 0, SyntaxError = 1, Success = 2 };

    Compiler();

    // The image of `source`, owned by the compiler until the next compile, with
    // its length in `length`; null on failure (then `length` is untouched).
    const std::uint8_t* compile(std::string_view source, std::uint32_t& length);

    // "success", "compile error [N]" or "syntax error [N] at L:C".
    const std::string& get_error_message() const;
    // 0 after a success.
    int get_error_code() const { return state_ == State::Success ? 0 : code_; }
    State state() const { return state_; }
    std::span<const std::uint8_t> image() const { return image_; }
    const std::vector<StdFunctionDef>& natives() const { return natives_; }

  private:
    GenResult assemble(const CompilationUnit& main);

    std::vector<StdFunctionDef> natives_;
    ConstantPool pool_;
    std::vector<CompilationUnit> functions_;
    std::vector<std::uint8_t> image_;
    State state_ = State::Success;
    int code_ = 0;
    std::uint64_t line_ = 0;
    std::uint64_t column_ = 0;
    mutable std::optional<std::string> message_;
};

}  // namespace qlng

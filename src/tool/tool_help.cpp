#include "tool_help.h"

namespace lu::tool {

namespace {

constexpr char kExitCodes[] =
    "退出码：\r\n"
    "  0  完成\r\n"
    "  1  回答为否：任务未通过检查（check），新版本未通过检查（verify），无可恢复（recover），\r\n"
    "     或此启动器的另一个更新正在进行（hand-over、prune、recover、check）\r\n"
    "  2  命令行或参数有误（未知选项、缺少值、路径过长或不存在、数超出范围、\r\n"
    "     父进程是命令解释器）\r\n"
    "  3  操作失败（原因在 stderr 的一行中）；hand-over 失败时未提交任何更新\r\n";

// The checks of who made a new exe, which hand-over and verify share.
constexpr char kTrustOptions[] =
    "检查选项（hand-over 与 verify 相同；给出的每一项都会检查，相互矛盾或缺少搭配的组合\r\n"
    "退出码 2）：\r\n"
    "  --manifest PATH        发布者签名的发布清单，须与以下三项一起给出：\r\n"
    "  --signature PATH       清单的签名（openssl 写出的 DER）\r\n"
    "  --public-key PATH      发布者的 P-256 公钥（PEM 或 DER）\r\n"
    "  --product NAME         清单须写明的产品名\r\n"
    "  --max-lifetime DAYS    清单从签发到过期最长的天数（1 到 3650，默认 90）\r\n"
    "  --allow-downgrade      允许新版本不高于正在运行的版本（须有 --manifest 或\r\n"
    "                         --same-publisher）\r\n"
    "  --newer-only           新版本的版本资源须高于正在运行的；单用时只防误操作，\r\n"
    "                         不证明来源\r\n"
    "  --same-publisher       新版本须有有效的 Authenticode 签名，签名者与正在运行的相同，\r\n"
    "                         且版本更高（除非 --allow-downgrade）\r\n"
    "  --pin HEX[,HEX...]     或为这些签名者之一（签名者公钥 SubjectPublicKeyInfo 的 "
    "SHA-256）；\r\n"
    "                         首次安装时 --same-publisher 须给出它\r\n"
    "  --check-revocation     检查证书吊销（可能访问网络），须有 --same-publisher\r\n";

// What --self means, in one wording wherever it is told.
constexpr char kSelf[] =
    "  --self                 本工具自身作为启动器：更新程序等待的是本工具的退出，\r\n"
    "                         本工具提交后即退出（用于不是 EXE 的启动器，如批处理脚本）\r\n";

// Exit codes are written as the helper always wrote them: eight hexadecimal digits.
constexpr char kHexNumbers[] =
    "消息中“退出码：”后的数为八位十六进制：退出码：0000001A 即以 26 退出，C0000005 为访问冲突；\r\n"
    "“（错误 N：…）”中的 N 为十进制的 Windows 错误码。\r\n";

}  // namespace

std::string ToolHelp() {
  return std::string(
             "用法：login-update <子命令> [参数]\r\n"
             "为无法链接启动器库的启动器交接更新。\r\n"
             "\r\n"
             "子命令：\r\n"
             "  hand-over  准备更新任务并交给更新程序，提交后输出任务目录\r\n"
             "  status     最新任务（或指定任务目录）的结果\r\n"
             "  check      以更新程序自己的规则检查已准备的任务\r\n"
             "  verify     检查新版本 EXE 的来源（发布清单、版本、签名者），不准备任务\r\n"
             "  prune      删除已结束的旧任务目录\r\n"
             "  recover    目标 EXE 缺失时放回旧版本\r\n"
             "\r\n"
             "  login-update hand-over --target PATH --payload PATH --helper PATH\r\n"
             "               [--config NAME] [--grace MS] [--parent-timeout MS]\r\n"
             "               [--interactive] [--first-install] [--parent PID | --self]\r\n"
             "               [检查选项]\r\n"
             "  login-update status TARGET|JOBDIR [--wait SECONDS] [--json]\r\n"
             "  login-update check JOBDIR\r\n"
             "  login-update verify --target PATH --payload PATH 检查选项\r\n"
             "  login-update prune TARGET --keep N\r\n"
             "  login-update recover TARGET\r\n"
             "  login-update <子命令> --help   子命令的帮助\r\n"
             "  login-update --help            本帮助\r\n"
             "  login-update --version         版本号\r\n"
             "\r\n") +
         kTrustOptions + "\r\n" + kHexNumbers + "\r\n" + kExitCodes;
}

std::string SubcommandHelp(const std::string& subcommand) {
  std::string text;
  if (subcommand == "hand-over") {
    text =
        "用法：login-update hand-over --target PATH --payload PATH --helper PATH\r\n"
        "         [--config NAME] [--grace MS] [--parent-timeout MS] [--interactive]\r\n"
        "         [--first-install] [--parent PID | --self] [检查选项]\r\n"
        "在 PATH 旁准备任务目录，启动更新程序，等它就绪后提交，输出任务目录。\r\n"
        "启动器在本工具以 0 退出后须立即退出。\r\n"
        "  --target PATH          要替换的启动器 EXE\r\n"
        "  --payload PATH         新版本 EXE\r\n"
        "  --helper PATH          LoginUpdateWorker.exe\r\n"
        "  --config NAME          目标旁的配置文件名\r\n"
        "  --grace MS             新版本须存活的毫秒数（StartupGrace，100 到 10000，默认 2000）\r\n"
        "  --parent-timeout MS    等待启动器退出的毫秒数（ParentTimeout，100 到 120000，\r\n"
        "                         默认 120000）\r\n"
        "  --interactive          失败时更新程序显示消息框\r\n"
        "  --first-install        首次安装：PATH 尚不存在（否则 PATH 必须存在）\r\n"
        "  --parent PID           启动器是进程 PID（默认：本工具的父进程；父进程是命令解释器时\r\n"
        "                         拒绝，须给出 --parent 或 --self）\r\n";
    text = text + kSelf + "任何一项检查未通过时不准备任务，退出码 3。\r\n" + kTrustOptions;
  } else if (subcommand == "verify") {
    text =
        "用法：login-update verify --target PATH --payload PATH [--first-install] [检查选项]\r\n"
        "只检查新版本 EXE 的来源，不准备任务、不写任何文件；通过为 0，不通过为 1。\r\n"
        "  --target PATH          正在运行的启动器 EXE（比较版本与签名者），须存在\r\n"
        "  --payload PATH         新版本 EXE\r\n"
        "  --first-install        首次安装：PATH 尚不存在\r\n";
    text += kTrustOptions;
  } else if (subcommand == "status") {
    text =
        "用法：login-update status TARGET|JOBDIR [--wait SECONDS] [--json]\r\n"
        "TARGET 最后一次更新（可能改动过它的最新任务）或任务目录 JOBDIR 的结果；\r\n"
        "更新进行中时不打开其文件。\r\n"
        "  --wait SECONDS   先等待更新程序结束（最多 SECONDS 秒，至多 600）；新启动器启动时用它\r\n"
        "                   结果已写定而更新程序仍在（失败提示框未关）时即回答\r\n"
        "  --json           输出一个 UTF-8 JSON 对象（文本输出用控制台代码页）：\r\n"
        "    target              字符串  目标 EXE 的完整路径\r\n"
        "    state               字符串  none、not-started、running、succeeded、failed、\r\n"
        "                                interrupted、unreadable、unchanged\r\n"
        "    job_dir             字符串或 null  所答任务的目录（none 时为 null）\r\n"
        "    target_exe          字符串  unknown、absent、new、previous、other\r\n"
        "    saved_previous_exe  字符串或 null  目标缺失时任务中保存旧版本的文件\r\n"
        "    result              对象或 null  result.txt：status、time、target、detail，\r\n"
        "                                均为字符串\r\n"
        "    later_unchanged     字符串数组  其后未改动任何文件的任务目录，新者在前\r\n"
        "    helper_at_work      布尔  --wait 在更新程序仍持锁（失败提示框未关）时已答出结果\r\n"
        "state 为 running 时其余字段为 null、unknown 或空。退出码 0 表示已回答，与 state 无关；\r\n"
        "--wait 超时为 3。\r\n";
    text += kHexNumbers;
  } else if (subcommand == "check") {
    text =
        "用法：login-update check JOBDIR\r\n"
        "以更新程序自己的规则检查任务：任务文件、两个摘要和新版本 EXE。\r\n"
        "输出更新程序的原话；退出码 0 为通过，1 为不通过。\r\n";
  } else if (subcommand == "prune") {
    text =
        "用法：login-update prune TARGET --keep N\r\n"
        "删除 TARGET 未改动任何文件的任务目录、启动器已退出的未开始任务，以及最新 N 个\r\n"
        "以外已结束（success 或 failed）的更新；最新一次更新总是保留（其中的 previous.exe\r\n"
        "与 config.bak 可恢复旧版本与旧配置）。含有其他文件的目录原样保留。\r\n"
        "更新进行中时不删除。输出删除与保留的目录。\r\n"
        "  --keep N         保留最新的 N 个已结束的更新（最新一次总是保留）\r\n";
  } else if (subcommand == "recover") {
    text =
        "用法：login-update recover TARGET\r\n"
        "仅当 TARGET 缺失且没有更新程序持有更新锁时，把最新任务中摘要与旧版本\r\n"
        "相符的 EXE 校验后放回 TARGET；否则不做任何改动并说明原因。\r\n";
  } else {
    return {};
  }
  return text + "\r\n" + kExitCodes;
}

std::string VersionText() {
  return std::string("login-update ") + LU_VERSION + "\r\n";
}

}  // namespace lu::tool

// A launcher in Go that updates itself through LoginUpdateLauncher.dll,
// shipped beside it with LoginUpdateWorker.exe; the structures are in kit.go.
// Standard library only, no cgo: the DLL's functions are __stdcall, as
// syscall calls them.
//
//	Launcher.exe update NEW_EXE   hands NEW_EXE over and exits at once
//	Launcher.exe 1                how the helper starts it: reports the last update
package main

import (
	"fmt"
	"os"
	"path/filepath"
	"syscall"
	"unsafe"
)

var (
	kit            = syscall.NewLazyDLL("LoginUpdateLauncher.dll")
	prepareJob     = kit.NewProc("LuPrepareJobW")
	handOverJob    = kit.NewProc("LuHandOver")
	commitAndExit  = kit.NewProc("LuCommitAndExit")
	closeJob       = kit.NewProc("LuCloseJob")
	waitLastUpdate = kit.NewProc("LuWaitLastUpdateW")
	pruneJobs      = kit.NewProc("LuPruneJobsW")
	getVersion     = kit.NewProc("LuGetVersion")
)

func self() string {
	exe, err := os.Executable()
	if err != nil {
		panic(err)
	}
	return exe
}

func beside(name string) string { return filepath.Join(filepath.Dir(self()), name) }

func wide(text string) *uint16 {
	p, err := syscall.UTF16PtrFromString(text)
	if err != nil {
		panic(err)
	}
	return p
}

// text is a NUL-terminated UTF-8 or ASCII field as a Go string.
func text(field []byte) string {
	for i, b := range field {
		if b == 0 {
			return string(field[:i])
		}
	}
	return string(field)
}

// failure turns an LU_ERROR into a Go error: the message in UTF-8, and its
// reason, which a program acts on, with the English text.
func failure(code uintptr, e *luError) error {
	return fmt.Errorf("%d: %s [reason %d %s: %s]", code, text(e.MessageUtf8[:]), e.Reason,
		text(e.ReasonName[:]), text(e.ReasonText[:]))
}

// kitFits tells whether the DLL beside the exe fills the structures as
// kit.go declares them; one older than version 2 has no LuGetVersion.
func kitFits() error {
	if err := getVersion.Find(); err != nil {
		return fmt.Errorf("LoginUpdateLauncher.dll is older than version %d: %v", luABIVersion, err)
	}
	if version, _, _ := getVersion.Call(); version < luABIVersion {
		return fmt.Errorf("LoginUpdateLauncher.dll is version %d, not %d", version, luABIVersion)
	}
	return nil
}

// handOver returns only when the update was not handed over.
func handOver(newExe string) error {
	if err := kitFits(); err != nil {
		return err
	}
	options := luJobOptionsW{
		Target:    wide(self()),
		NewExe:    wide(newExe),
		HelperExe: wide(beside("LoginUpdateWorker.exe")),
	}
	options.Size = uint32(unsafe.Sizeof(options))
	var job uintptr
	var e luError
	if code, _, _ := prepareJob.Call(uintptr(unsafe.Pointer(&options)),
		uintptr(unsafe.Pointer(&job)), uintptr(unsafe.Pointer(&e))); code != luOK {
		return failure(code, &e)
	}
	defer closeJob.Call(job)
	if code, _, _ := handOverJob.Call(job, 30000, uintptr(unsafe.Pointer(&e))); code != luOK {
		return failure(code, &e)
	}
	// Save what must be saved, then commit; this ends the process.
	code, _, _ := commitAndExit.Call(job, 0, uintptr(unsafe.Pointer(&e)))
	return failure(code, &e)
}

// report tells what became of the update that started this exe; the call
// waits for the helper (StartupGrace, twice after a rollback). A failure is
// told while the helper's box is still up (HelperAtWork).
func report() string {
	if err := kitFits(); err != nil {
		return "last update unknown: " + err.Error()
	}
	var last luLastUpdateW
	var e luError
	if code, _, _ := waitLastUpdate.Call(uintptr(unsafe.Pointer(wide(self()))), 60000,
		uintptr(unsafe.Pointer(&last)), uintptr(unsafe.Pointer(&e))); code != luOK {
		return "last update unknown: " + failure(code, &e).Error()
	}
	switch {
	case last.State == luJobSucceeded && last.TargetExe == luTargetNewExe:
		// A helper still at work holds the lock, which pruning refuses.
		if last.HelperAtWork == 0 {
			pruneJobs.Call(uintptr(unsafe.Pointer(wide(self()))), 3, 0, 0)
		}
		return "updated"
	case last.State == luJobFailed:
		// With HelperAtWork the helper's own box shows the same failure.
		reasons := fmt.Sprint(last.Reason)
		for _, further := range last.FurtherReasons[:last.FurtherReasonCount] {
			reasons += fmt.Sprintf(", %d", further)
		}
		return fmt.Sprintf("update failed: %s\nreason %s %s: %s",
			syscall.UTF16ToString(last.Result.Detail[:]), reasons,
			syscall.UTF16ToString(last.ReasonName[:]), syscall.UTF16ToString(last.ReasonText[:]))
	}
	return fmt.Sprintf("last update: state %d", last.State)
}

func main() {
	if len(os.Args) == 3 && os.Args[1] == "update" {
		fmt.Fprintln(os.Stderr, handOver(os.Args[2]))
		os.Exit(1)
	}
	if len(os.Args) == 2 && os.Args[1] == "1" {
		// A real launcher shows this; here it goes to a file beside the exe.
		os.WriteFile(beside("last-update.txt"), []byte(report()+"\n"), 0o644)
	}
	// ... the launcher itself runs here.
}

// The launcher kit's structures in Go, laid out as the guide's table gives
// them for x86 and x64 (uintptr and pointers follow the architecture).
package main

import "unsafe"

type luError struct {
	Code        int32
	Message     [2048]byte // ANSI code page
	Reason      int32
	ReasonName  [48]byte   // ASCII
	ReasonText  [4096]byte // English, UTF-8
	MessageUtf8 [4096]byte
}

type luJobOptionsW struct {
	Size                    uint32
	Target                  *uint16
	NewExe                  *uint16
	HelperExe               *uint16
	ConfigName              *uint16
	StartupGraceMs          uint32
	ParentTimeoutMs         uint32
	Interactive             int32
	FirstInstall            int32
	TrustFlags              uint32
	Manifest                *uint16
	ManifestSignature       *uint16
	ProductName             *uint16
	PublisherKey            unsafe.Pointer
	PublisherKeySize        uint32
	PinnedSigners           *byte
	PinnedSignerCount       uint32
	MaxManifestLifetimeDays uint32
}

type luResultW struct {
	Status    [16]uint16
	Time      [32]uint16
	Target    [260]uint16
	Detail    [4096]uint16
	Truncated int32
}

type luLastUpdateW struct {
	State              int32
	TargetExe          int32
	JobDir             [260]uint16
	HasResult          int32
	Result             luResultW
	HelperAtWork       int32
	Reason             int32
	ReasonName         [48]uint16
	FurtherReasons     [16]int32
	FurtherReasonCount int32
	ReasonText         [4096]uint16 // English, a line a reason
}

const (
	luABIVersion    = 2
	luOK            = 0
	luJobSucceeded  = 3
	luJobFailed     = 4
	luTargetNewExe  = 2
	luTargetPrevExe = 3
)

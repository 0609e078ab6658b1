# The packs' only code: the DLL entry point, BOOL (HINSTANCE, DWORD, LPVOID), answering TRUE to every
# notification.
	.text
	.globl	PackEntry
	.def	PackEntry; .scl 2; .type 32; .endef
PackEntry:
	movl	$1, %eax
	ret
